// Readable GoogleTest failure messages for Qt values.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <ostream>

// Inside Qt's namespace, GoogleTest finds these overloads by argument-dependent lookup.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// {"a", "b"} prints as ["a", "b"]; an empty list prints as [""].
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << "[\"" << list.join("\", \"").toStdString() << "\"]";
}
inline void PrintTo(const QDate& d, std::ostream* os) {
    *os << d.toString(Qt::ISODate).toStdString();
}
inline void PrintTo(const QDateTime& d, std::ostream* os) {
    *os << d.toString(Qt::ISODateWithMs).toStdString();
}
QT_END_NAMESPACE

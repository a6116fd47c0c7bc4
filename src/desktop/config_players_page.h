// The "Matrix Switcher" page of the configuration window: the five player slots (name, address,
// enabled state; a click near the list's right edge toggles a slot) and the details of the
// chosen slot (name, address, the base port for the local player, the port lines), confirmed
// with OK. The checks and their warnings are the player configuration's. Main thread only.
//
// Ownership: owns its widgets only; the player configuration is looked up through the parts'
// getter on every redraw and action (its players are rebuilt under the page's feet).
#pragma once

#include "desktop/config_parts.h"

#include <QString>
#include <QStringList>
#include <QValidator>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace velmor {

// Lets through only what the name, address and port fields accept: letters, digits, the blank
// and !"#$%&'()*+,-. (anything else typed is dropped). Main thread, like the fields it serves;
// it holds no state.
class TypableTextValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

class PlayerManagerPage : public QWidget {
public:
    // A click released this close to the slot list's right edge toggles the slot.
    static constexpr int kToggleEdgePx = 160;
    // The up-down beside the base-port editor steps within these bounds.
    static constexpr int kBasePortStepMin = 0;
    static constexpr int kBasePortStepMax = 32767;
    // The slot list's item role holding "Enabled" or "Disabled".
    static constexpr int kStateRole = 0x0100 + 1;
    static const QString& EnabledText();
    static const QString& DisabledText();

    PlayerManagerPage(ConfigurationParts parts, QWidget* parent = nullptr);

    // Redraws the slot list from the configuration; the details being edited stay as they are.
    void refresh();
    // Opens the details of a slot with what it holds now (the name empty for a free slot).
    void openDetails(int slot);
    // The slot whose details are open; -1 before the first.
    int openSlot() const { return CurSelectedIndex; }
    // The up-down: steps the base-port editor by delta within its bounds.
    void stepBasePort(int delta);
    // OK on the details.
    void applyDetails();
    // "Clear Details": the name "Unused" and the address "0.0.0.0" in the fields.
    void clearDetails();
    // The port lines the details show now, top to bottom (the base-port editor aside).
    QStringList portLines() const;

    QListWidget& slotList() { return *slots_; }
    QLineEdit& nameEdit() { return *name_; }
    QLineEdit& addressEdit() { return *address_; }
    QLineEdit& basePortEdit() { return *basePort_; }
    QPushButton& okButton() { return *ok_; }
    QPushButton& clearButton() { return *clear_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void slotClicked(int slot, bool atRightEdge);
    void toggle(int slot);
    void updatePortLines();

    ConfigurationParts parts_;
    QListWidget* slots_ = nullptr;
    QGroupBox* details_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QWidget* basePortRow_ = nullptr;
    QLineEdit* basePort_ = nullptr;
    QLabel* portLabels_[3] = {};
    QPushButton* clear_ = nullptr;
    QPushButton* ok_ = nullptr;
    // The slot whose details are open and what they showed when opened.
    int CurSelectedIndex = -1;
    QString PrevName;
    QString PrevIP;
};

} // namespace velmor

// A folder opened for listing, closed when the handle goes. Any thread; a handle belongs to the
// thread that uses it.
#pragma once

#include <QByteArray>

#include <dirent.h>

#include <memory>

namespace velmor {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Empty when the folder cannot be opened (errno says why).
inline DirHandle OpenDir(const QByteArray& path) {
    return DirHandle(::opendir(path.constData()));
}

} // namespace velmor

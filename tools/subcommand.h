// What velmor-tool's subcommands share: the table entry each one provides, the exit codes and
// the usage error. Subcommands run on the main thread, one per process.
#pragma once

#include <QIODevice>
#include <QStringList>

#include <span>
#include <stdexcept>

namespace velmor::tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // anything else: a missing file, an I/O error
constexpr int kExitRejected = 2; // bad usage, or input the server rejects

// Wrong arguments; main prints the message with the subcommand's usage and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input the server refuses with its own words (a player check's warning); main prints the
// message exactly and exits 2.
class RejectedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs with the arguments after the subcommand's name and writes its result to out; failures
// are thrown (an EFileFormatError or a UsageError exits 2, anything else 1).
using SubcommandFunction = void (*)(const QStringList& args, QIODevice& out);

struct Subcommand {
    const char* name;
    const char* arguments; // shown after the name in the usage line
    const char* summary;
    SubcommandFunction run;
};

// Each group of subcommands lists its own entries; velmor_tool.cpp joins the groups.
std::span<const Subcommand> xmlSubcommands();
std::span<const Subcommand> databaseSubcommands();
std::span<const Subcommand> tagSubcommands();
std::span<const Subcommand> streamingSubcommands();
std::span<const Subcommand> syncSubcommands();
std::span<const Subcommand> playlistSubcommands();
std::span<const Subcommand> configSubcommands();

// Throws a UsageError unless args holds exactly count arguments.
void requireArgumentCount(const QStringList& args, qsizetype count);
// Removes "option VALUE" from args and returns VALUE; a UsageError when it is missing.
QString takeOptionValue(QStringList& args, const QString& option, const char* valueName);

} // namespace velmor::tool

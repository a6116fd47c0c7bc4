// velmor-tool: runs the server's own classes on files and folders and prints what they make of
// them (contract in TOOL.md). main only dispatches; each subcommand is one function in a table.
#include "subcommand.h"

#include "storage/xml/mini_dom.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace velmor::tool {

void requireArgumentCount(const QStringList& args, qsizetype count) {
    if (args.size() != count)
        throw UsageError(count == 1 ? "expects 1 argument"
                                    : "expects " + std::to_string(count) + " arguments");
}

QString takeOptionValue(QStringList& args, const QString& option, const char* valueName) {
    const qsizetype at = args.indexOf(option);
    if (at < 0 || at + 1 >= args.size())
        throw UsageError("expects " + option.toStdString() + " " + valueName);
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

namespace {

void runHelp(const QStringList& args, QIODevice& out);

constexpr Subcommand kHelp{"help", "", "lists the subcommands", runHelp};

std::vector<Subcommand> allSubcommands() {
    std::vector<Subcommand> all{kHelp};
    for (const auto& group :
         {xmlSubcommands(), databaseSubcommands(), tagSubcommands(), streamingSubcommands(),
          syncSubcommands(), playlistSubcommands(), configSubcommands()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

QByteArray usageLine(const Subcommand& command) {
    QByteArray line = QByteArray("velmor-tool ") + command.name;
    if (*command.arguments)
        line += QByteArray(" ") + command.arguments;
    return line;
}

void runHelp(const QStringList& args, QIODevice& out) {
    requireArgumentCount(args, 0);
    QByteArray text = "Usage: velmor-tool SUBCOMMAND [ARGUMENTS]\n"
                      "Prints JSON on standard output unless a subcommand says otherwise.\n\n";
    for (const Subcommand& command : allSubcommands()) {
        QByteArray line = "  " + usageLine(command);
        line += QByteArray(std::max<qsizetype>(2, 36 - line.size()), ' ');
        text += line + command.summary + '\n';
    }
    if (out.write(text) != text.size())
        throw std::runtime_error("cannot write the output");
}

void printError(const QByteArray& text) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

int run(int argc, char** argv) {
    if (argc < 2) {
        printError("velmor-tool: no subcommand given; see \"velmor-tool help\"\n");
        return kExitRejected;
    }
    const QByteArray name = argv[1];
    const std::vector<Subcommand> commands = allSubcommands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const Subcommand& c) { return name == c.name; });
    if (command == commands.end()) {
        printError("velmor-tool: unknown subcommand \"" + name + "\"; see \"velmor-tool help\"\n");
        return kExitRejected;
    }
    // Arguments are UTF-8, as the file system's names are.
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QFile::decodeName(argv[i]);

    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) {
        printError("velmor-tool: cannot write to standard output\n");
        return kExitFailure;
    }
    try {
        command->run(args, out);
        if (!out.flush())
            throw std::runtime_error("cannot write the output: " + out.errorString().toStdString());
        return kExitOk;
    } catch (const EFileFormatError& e) {
        // The reader's message exactly, as the server would report it.
        printError(e.message().toUtf8() + '\n');
        return kExitRejected;
    } catch (const RejectedError& e) {
        printError(QByteArray(e.what()) + '\n');
        return kExitRejected;
    } catch (const UsageError& e) {
        printError("velmor-tool " + name + ": " + e.what() + "\nusage: " + usageLine(*command) +
                   '\n');
        return kExitRejected;
    } catch (const std::exception& e) {
        printError("velmor-tool " + name + ": " + e.what() + '\n');
        return kExitFailure;
    }
}

} // namespace

} // namespace velmor::tool

int main(int argc, char** argv) {
    // Workers, senders and players deliver their completion through the event loop, which needs
    // an application object; one for every subcommand keeps them alike.
    // Qt sees only the program name: the arguments are the subcommand's.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    return velmor::tool::run(argc, argv);
}

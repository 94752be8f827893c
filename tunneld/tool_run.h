#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tunneld {

struct ToolOutcome {
    int exitCode = -1; // -1 when the tool crashed, could not start or timed out
    QByteArray output;
};

// Every tool runs by its full path with a fixed environment of our own, whatever the
// service was started with.
void prepareTool(QProcess &process, const QString &program, const QStringList &arguments);

// Runs a tool to its end or until the limit. Output is standard output and error together,
// unless onlyStandardOutput: then the error stream is dropped. input, when given, is
// written to the tool's standard input, which is then closed.
QCoro::Task<ToolOutcome> runTool(QString program, QStringList arguments, std::chrono::milliseconds limit = std::chrono::seconds(60),
                                 bool onlyStandardOutput = false, QByteArray input = {});

// The last line of a tool's output, on one line, for an error message.
QString lastLine(const QByteArray &output);

} // namespace tunneld

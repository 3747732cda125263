/*
 * Runs outside programs on written documents and turns each way they can fail into a sentence for
 * the test. Both public functions go through one blocking helper that starts a process, waits for
 * it and hands back its standard output. The Python path first looks for an interpreter that can
 * import both packages, then runs the script from a temporary file and parses what it printed as
 * JSON. The LibreOffice path builds a private profile and environment instead. On failure they
 * return false with the reason in why.
 */
#include "OfficeValidators.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Applies to each process run, not to each file: 240000 ms is reported as 240 s, and one run may
// cover many files.
constexpr int ValidatorTimeoutMs = 240000;

// On success why stays untouched. out is replaced once the process has finished, even if its exit
// code then counts as failure.
bool Run(const QString &program, const QStringList &args, const QProcessEnvironment &env, QByteArray &out, QString &why)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(20000)) {
        why = QStringLiteral("%1 could not be started").arg(program);
        return false;
    }
    if (!p.waitForFinished(ValidatorTimeoutMs)) {
        p.kill();
        // kill() does not wait, so this collects the ended process before p is destroyed.
        p.waitForFinished();
        why = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(ValidatorTimeoutMs / 1000);
        return false;
    }
    out = p.readAllStandardOutput();
    // The exit code means nothing after a crash, so the exit status is tested as well.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = QStringLiteral("%1 failed (%2): %3").arg(program).arg(p.exitCode()).arg(QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

// Debian's interpreter first: the packaged openpyxl and python-docx live there, while the
// python3 first on a developer's PATH may be another one.
QString ValidatorPython(QString &why)
{
    QStringList candidates = {QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString &python : candidates) {
        if (!QFileInfo(python).isExecutable())
            continue;
        QByteArray out;
        // A candidate's own error is dropped because the next may still do; why is set only when
        // none is left.
        QString ignored;
        if (Run(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl, docx")}, QProcessEnvironment::systemEnvironment(), out, ignored))
            return python;
    }
    why = QStringLiteral("no python3 with openpyxl and python-docx; scripts/setup installs python3-openpyxl and python3-docx");
    return {};
}

} // namespace

bool RunPythonValidator(const QByteArray &script, const QStringList &files, QJsonObject &result, QString &why)
{
    const QString python = ValidatorPython(why);
    if (python.isEmpty())
        return false;
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath(QStringLiteral("validate.py"));
    QFile f(scriptPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size()) {
        why = QStringLiteral("the validator script could not be written");
        return false;
    }
    // Closing flushes the buffered script; otherwise Python could read an incomplete file.
    f.close();
    QByteArray out;
    if (!Run(python, QStringList{scriptPath} + files, QProcessEnvironment::systemEnvironment(), out, why))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    // Valid JSON with an array at its top is refused here too.
    if (!doc.isObject()) {
        why = QStringLiteral("the validator printed no JSON object: %1").arg(error.errorString());
        return false;
    }
    result = doc.object();
    return true;
}

bool ConvertWithLibreOffice(const QStringList &files, const QString &filter, const QString &outDir, QString &why)
{
    QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
        office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (office.isEmpty()) {
        why = QStringLiteral("LibreOffice (soffice) is not installed; scripts/setup installs libreoffice-writer-nogui and "
                             "libreoffice-calc-nogui");
        return false;
    }
    // Must live until Run returns, since its destructor deletes the folder LibreOffice is using.
    QTemporaryDir profile;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    // Sanitizer options set for the test process would otherwise be inherited by LibreOffice.
    env.remove(QStringLiteral("ASAN_OPTIONS"));
    env.remove(QStringLiteral("LSAN_OPTIONS"));
    const QStringList args = QStringList{
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.filePath(QStringLiteral("user"))).toString(),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"),
        QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), outDir} + files;
    QByteArray out;
    return Run(office, args, env, out, why);
}

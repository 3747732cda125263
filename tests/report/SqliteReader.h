#pragma once
// Reads a database back with the sqlite3 command-line tool, which shares no code with the
// writer. A missing tool fails the test with the reason, it never skips.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Failures show texts, not code units.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

// The rows of one query, columns separated by '|', one line per row.
inline QStringList SqliteRows(const QString &database, const QString &sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-noheader"),
                                           QStringLiteral("-separator"), QStringLiteral("|"), database, sql});
    if (!tool.waitForStarted(10000)) {
        ADD_FAILURE() << "sqlite3 did not start (scripts/setup installs it)";
        return {};
    }
    tool.waitForFinished(60000);
    const QString err = QString::fromUtf8(tool.readAllStandardError()).trimmed();
    EXPECT_EQ(tool.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    QString out = QString::fromUtf8(tool.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    return out.isEmpty() ? QStringList() : out.split(u'\n');
}

inline QString SqliteValue(const QString &database, const QString &sql)
{
    const QStringList rows = SqliteRows(database, sql);
    return rows.isEmpty() ? QString() : rows.front();
}

// Runs statements (no output expected), e.g. to build a template of another shape.
inline bool SqliteExec(const QString &database, const QString &sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database, sql});
    if (!tool.waitForStarted(10000) || !tool.waitForFinished(60000))
        return false;
    return tool.exitCode() == 0;
}

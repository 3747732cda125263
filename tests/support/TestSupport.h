#pragma once
#include "util/MessageBox.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>

#include <gtest/gtest.h>

// The time zone every test runs in (set by the test main before anything reads the clock).
inline constexpr const char *kTestTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Records every message box and answers it: queued answers first, then the default.
// Installs itself for its lifetime and puts the previous presenter back afterwards.
class RecordingPresenter : public IMessagePresenter
{
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    RecordingPresenter(const RecordingPresenter &) = delete;
    RecordingPresenter &operator=(const RecordingPresenter &) = delete;

    int Show(const MessageBoxRequest &request) override;

    void Answer(int result) { m_answers.push_back(result); }
    void SetDefaultAnswer(int result) { m_default = result; }
    // Called on every box before the answer is chosen; a non-zero return is the answer.
    std::function<int(const MessageBoxRequest &)> onShow;

    const QList<MessageBoxRequest> &Shown() const { return m_shown; }
    QStringList Texts() const;
    int Count() const { return int(m_shown.size()); }
    void Clear() { m_shown.clear(); }

private:
    IMessagePresenter *m_previous = nullptr;
    QList<MessageBoxRequest> m_shown;
    std::deque<int> m_answers;
    int m_default = IDOK;
};

// Points the profile at a fresh folder for the fixture's lifetime; edition 1, own profile.
class ProfileSandbox
{
public:
    ProfileSandbox();
    ~ProfileSandbox();
    QString Dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previousRoot;
};

// A file's bytes (empty when it cannot be read); writes a file whole, making its folder.
QByteArray FileBytes(const QString &path);
bool PutFileBytes(const QString &path, const QByteArray &bytes);

// A figure of /proc/self/status in bytes ("VmHWM:", the resident high-water mark; "VmRSS:"),
// -1 when it cannot be read; ResetPeakBytes makes the high-water mark the current size and
// returns that size.
qint64 ProcessStatusBytes(const char *key);
qint64 ResetPeakBytes();

// A settings value (the text after '=') in Qt's variant form, a list in a list `levels` deep:
// Qt's own reader recurses once per level.
QByteArray NestedVariantValue(int levels);

// Removes a folder and all in it by the names' bytes (QDir cannot remove names that are no
// UTF-8), for a test that makes such names in its temporary folder.
void RemoveFolderTree(const QByteArray &folder);

// A Unix socket bound and listening at `path` (a name that is neither a file nor a folder), for
// tests that hand such a name to a file reader; it is closed with the object.
class ListeningSocketFile
{
public:
    explicit ListeningSocketFile(const QString &path);
    ~ListeningSocketFile();
    ListeningSocketFile(const ListeningSocketFile &) = delete;
    ListeningSocketFile &operator=(const ListeningSocketFile &) = delete;
    bool Listening() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Base fixture for tests that touch settings or show messages.
class AppTest : public ::testing::Test
{
protected:
    ProfileSandbox profile;
    RecordingPresenter messages;
};

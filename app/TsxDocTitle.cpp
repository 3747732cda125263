// The document's path and title, the program's version texts, and the match of a downloaded
// session against the open ones.

#include "app/TsxDoc.h"
#include "util/FileNameBytes.h"

#include "app/TsxApp.h"
#include "data/DataDecode.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QFileInfo>

namespace {

// The logger's 32-bit serial number from its register directory; 0 when the directory is short.
std::uint32_t SerialNumberOf(const ConfigStat &data)
{
    // Index 4 is read below, so at least five registers are needed. A session without a Config
    // also gives 0.
    if (!data.Config || data.Config->IdentityRegs.size() < 5)
        return 0;
    const auto &dir = data.Config->IdentityRegs;
    // dir[3] is the high word and dir[4] the low one: 0x0012 and 0x3456 give 0x00123456.
    return (std::uint32_t(dir[3]) << 16) | dir[4];
}

// The first channel's first record start and its span in seconds; both 0 without records.
void StartAndSpan(const ConfigStat &data, std::int64_t &start, double &span)
{
    start = 0;
    span = 0.0;
    if (data.Channels.empty())
        return;
    const CChannelInfo &series = data.Channels.front().Series;
    const CChannelRecordInfo *first = series.GetRecord(0);
    if (!first)
        return;
    start = first->m_tStart.GetTime();
    CTime end;
    double endFraction = 0.0;
    series.GetEndTime(end, endFraction, -1);
    // start holds whole seconds, so the fractions go into the span alone: from 100 + 0.5 to 160 +
    // 0.25 gives 60 - 0.25 = 59.75.
    span = double(end.GetTime() - start) + (endFraction - first->m_dFraction);
}

int PointsOf(const ConfigStat &data)
{
    return data.Channels.empty() ? 0 : data.Channels.front().Series.GetNumDatapoints();
}

} // namespace

void CTsxDoc::SetPathName(const QString &path, bool addToRecentFiles)
{
    m_PathName = path;
    // A name's bytes that are no UTF-8 show as \xNN, not as a question mark.
    SetTitle(FileNameForDisplay(QFileInfo(path).fileName()));
    if (addToRecentFiles && m_pApp)
        m_pApp->AddToRecentFileList(path);
}

void CTsxDoc::SetTitle(const QString &title)
{
    m_Title = title;
    // FrameTitle reads m_Title, so the new title must be stored before the signal goes out.
    emit TitleChanged(FrameTitle());
}

// Takes the text as both path and title, unchanged: no file name is cut out of it and the recent
// file list is not touched.
void CTsxDoc::SetPathAndTitle(const QString &text)
{
    m_PathName = text;
    SetTitle(text);
}

QString CTsxDoc::FrameTitle() const
{
    const QString caption = GetAppCaption();
    return m_Title.isEmpty() ? caption : m_Title + QStringLiteral(" - ") + caption;
}

// Reads the first three runs of ASCII digits and skips other characters, so "v5.12.3" gives 5, 12
// and 3, and "5.6" leaves build at 0.
void CTsxDoc::ParseVersion(const QString &text, int &major, int &minor, int &build)
{
    major = minor = build = 0;
    int *parts[] = {&major, &minor, &build};
    int part = 0;
    bool inNumber = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            *parts[part] = *parts[part] * 10 + (c.unicode() - u'0');
            inNumber = true;
        } else if (inNumber) {
            // Only the first character after a number moves on, so several separators in a row
            // count as one. Returning at 3 keeps part inside the array.
            inNumber = false;
            if (++part == 3)
                return;
        }
    }
}

void CTsxDoc::GetProgramVersion(int &major, int &minor, int &build)
{
    ParseVersion(LoadResString(Str::k308_1050009), major, minor, build);
}

void CTsxDoc::CheckFileVersion(int major, int minor, int build, const QString &fileName)
{
    int ownMajor = 0;
    int ownMinor = 0;
    int ownBuild = 0;
    GetProgramVersion(ownMajor, ownMinor, ownBuild);
    // A lower field counts only when the higher ones are equal: 5.7.0 is newer than 5.6.9, and an
    // equal version shows no message.
    const bool newer = major != ownMajor ? major > ownMajor : minor != ownMinor ? minor > ownMinor : build > ownBuild;
    if (newer)
        AppMessageBox(FormatResString(Str::k861_ArchivoHaSido, {fileName}), MB_OK);
}

// True when an open session has the same serial number, start and span as the download; the first
// such session ends the search.
bool CTsxDoc::MatchOpenSession(const ConfigStat *downloaded, bool update)
{
    if (!downloaded)
        return false;
    const std::uint32_t serial = SerialNumberOf(*downloaded);
    std::int64_t start = 0;
    double span = 0.0;
    StartAndSpan(*downloaded, start, span);
    for (const auto &[id, session] : m_Sessions) {
        const ConfigStat *open = session->GetSessionData();
        if (!open || SerialNumberOf(*open) != serial)
            continue;
        std::int64_t openStart = 0;
        double openSpan = 0.0;
        StartAndSpan(*open, openStart, openSpan);
        if (openStart != start || openSpan != span)
            continue;
        // Without update this is only a query. Otherwise the open data gives way only to a
        // download with more points: 800 replace 500, while 500 against 500 changes nothing.
        if (!update || PointsOf(*open) >= PointsOf(*downloaded))
            return true;
        session->SetSessionData(*downloaded);
        if (m_pInstrumentViews)
            m_pInstrumentViews->ResetSessionSelections();
        // The new data is in place before the views hear of it. The list change goes out first,
        // then the request to show this session.
        NotifyViews(nullptr, ViewHint::SessionListChanged, ViewHintPayload {});
        ViewHintPayload payload;
        payload.session = session.get();
        payload.id = id;
        NotifyViews(nullptr, ViewHint::ShowSession, payload);
        return true;
    }
    return false;
}

#pragma once
// A document with sessions for the sheet, report and export tests, and the report commands
// with every dialog answered by the test.

#include "TestSupport.h"
#include "../../data/SessionFixtures.h"

#include "app/FileExists.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/OptionsAndParamsPropSheet.h"
#include "report/ui/SessionReportCommands.h"
#include "report/ui/SaveDocx.h"
#include "report/ui/SelectDataToSave.h"
#include "util/TickClock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>

#include <deque>
#include <functional>

namespace reportfx {

// The tree's part: the session the test selects.
class SelectedSessionTree : public IDocumentTree
{
public:
    explicit SelectedSessionTree(CTsxDoc &doc) : m_doc(doc) {}
    bool IsInstrumentSelected() const override { return false; }
    int GetSelectedInstrumentId() const override { return 0; }
    int GetSelectedSessionKey() const override { return selected; }
    CRecSession *GetSelectedSession() const override { return m_doc.FindSession(selected); }
    void SetInstrumentStateImage(int, int) override {}
    int selected = 0;

private:
    CTsxDoc &m_doc;
};

// The commands with the user's answers scripted: a dialog without an answer is cancelled.
class ScriptedCommands : public CSessionReportCommands
{
public:
    std::function<int(COptionsAndParamsPropSheet &)> onSheet;
    std::function<int(CSelectDataToSave &)> onSelection;
    std::deque<QString> files;        // save dialogs, in order; empty = Cancel
    std::deque<int> fileExists;       // CFileExists answers
    QStringList saveDialogs;
    QStringList opened;
    bool realProgress = true;
    bool realOpen = false;            // also open through the desktop, as the program does
    int progressAnswer = IDOK;
    // Runs the spreadsheet's progress dialog in the test's way (its own DoModal otherwise).
    std::function<int(CSaveSpreadsheet &)> onSpreadsheetProgress;
    // Runs the Word report's progress dialog in the test's way (its own DoModal otherwise).
    std::function<int(CSaveDocx &)> onDocxProgress;

protected:
    int ExecSheet(COptionsAndParamsPropSheet &sheet) override { return onSheet ? onSheet(sheet) : IDCANCEL; }
    int ExecSelection(CSelectDataToSave &dialog) override { return onSelection ? onSelection(dialog) : IDCANCEL; }
    QString RunSaveDialog(const QString &filter, const QString &, const QString &defaultPath) override
    {
        saveDialogs << filter + u'|' + defaultPath;
        if (files.empty())
            return QString();
        const QString f = files.front();
        files.pop_front();
        return f;
    }
    int AskFileExists(const QString &) override
    {
        if (fileExists.empty())
            return IDCANCEL;
        const int a = fileExists.front();
        fileExists.pop_front();
        return a;
    }
    void OpenPath(const QString &path) override
    {
        opened << path;
        if (realOpen)
            CSessionReportCommands::OpenPath(path);
    }
    int ExecDocxProgress(CSaveDocx &dialog) override
    {
        return onDocxProgress ? onDocxProgress(dialog) : CSessionReportCommands::ExecDocxProgress(dialog);
    }
    int ExecSpreadsheetProgress(CSaveSpreadsheet &dialog) override
    {
        return onSpreadsheetProgress ? onSpreadsheetProgress(dialog) : CSessionReportCommands::ExecSpreadsheetProgress(dialog);
    }
};

// A file the user had before a report was chosen to overwrite it.
inline bool WriteOldFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The old file byte for byte as it was, and nothing of a new one beside it (no file in its
// folder whose name holds the old one's base name).
inline ::testing::AssertionResult KeptAsItWas(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "gone";
    if (f.readAll() != bytes)
        return ::testing::AssertionFailure() << "changed";
    const QFileInfo info(path);
    for (const QString &name : info.dir().entryList(QDir::Files | QDir::Hidden)) {
        if (name != info.fileName() && name.contains(info.baseName()))
            return ::testing::AssertionFailure() << "left beside it: " << name.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Shows a sheet long enough for its pages to initialise, as the user would see it.
inline void ShowPages(COptionsAndParamsPropSheet &sheet)
{
    sheet.show();
    for (int i = 0; i < sheet.Tabs()->count(); ++i) {
        sheet.Tabs()->setCurrentIndex(i);
        QApplication::processEvents();
    }
    sheet.Tabs()->setCurrentIndex(0);
    QApplication::processEvents();
}

class ReportTest : public AppTest
{
protected:
    CManualTickClock clock {5000};
    CCommServices services {clock};
    CTsxDoc doc {nullptr, &services};
    SelectedSessionTree tree {doc};
    ScriptedCommands commands;

    void SetUp() override
    {
        doc.SetTree(&tree);
        doc.SetSessionSheetHandler(&commands);
    }
    void TearDown() override
    {
        doc.SetSessionSheetHandler(nullptr);
        doc.SetTree(nullptr);
    }

    // A decoded two-channel session with alarm limits on its first channel.
    CRecSession *AddSession(const QString &name = QStringLiteral("Caldera"), int alarmCapability = 0x0F)
    {
        CRecSession *s = doc.CreateSession();
        ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1, 1});
        stat.Config->AlarmCapability = alarmCapability;
        stat.Config->SessionName = name;
        stat.Config->InstrumentName = QStringLiteral("Logger 7");
        stat.Config->InstrumentLocation = QStringLiteral("Sala de calderas");
        FunctionType &row = stat.Config->FunctionTable.Channels[0];
        row.AlarmType = 1;
        row.HighLimit = 12.34;
        row.LowLimit = -3.25;
        s->SetSessionData(stat);
        s->Header().OperatorName = QStringLiteral("Ana");
        s->Header().SiteName = QStringLiteral("Planta norte");
        return s;
    }
};

} // namespace reportfx

#pragma once
// The program's start-up, in the order the program has always kept: one copy only, the
// profile, the suite's version check, splash and registry defaults, the edition, the document
// and main frame, then the background work: update checks, the instrument list, resumed
// downloads and the one-shot request of a sibling program.

#include "app/MainFrame.h"
#include "app/SingleInstance.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <atomic>
#include <memory>
#include <thread>

class CPollTimer;
class CTsxApp;
class CTsxDoc;
class QtMessagePresenter;

class CStartUp
{
public:
    explicit CStartUp(CTsxApp &app);
    virtual ~CStartUp();
    CStartUp(const CStartUp &) = delete;
    CStartUp &operator=(const CStartUp &) = delete;

    // The whole sequence; false ends the program (also when another copy took over).
    bool Run(const QStringList &arguments);
    // Run() ended because another copy took the request.
    bool EndedAsSecondCopy() const { return m_secondCopy; }

    CTsxDoc *Document() const { return m_doc.get(); }
    CMainFrame *MainFrame() const { return m_frame.get(); }
    // The frame's heartbeat.
    CPollTimer *PollTimer() const;
    // The file named on the command line (empty when none).
    const QString &CommandLineFile() const { return m_commandLineFile; }
    // 127 in the transfer edition, else 128.
    int TemplateId() const { return m_templateId; }
    int ExFunction() const { return m_exFunction; }

    // Message boxes are owned by the main frame once it exists.
    void SetMessagePresenter(QtMessagePresenter *presenter) { m_presenter = presenter; }

protected:
    // Steps that tests watch or that later parts of the program fill in.
    virtual CSingleInstance::HandOver HandOver(const QString &path);
    virtual std::unique_ptr<CTsxDoc> CreateDocument();
    // What makes the frame's right-hand views.
    virtual ViewFactory CreateViewFactory();
    virtual void RunSplash();
    virtual void ShowMainFrame();
    virtual void ResetToolbar();
    virtual void OpenCommandLineFile(const QString &path);
    virtual void InitUpdates(const QString &appDirectory, const QString &caption, const QString &downloadFolder);
    // then runs once the check has settled (from the event loop when the server was asked).
    virtual void CheckForSoftwareUpdates(std::function<void()> then);
    virtual void LoadAddressBook();
    virtual void RecoverRecordings();
    virtual void ResumeDownloads();
    virtual void ActOnExFunction(int request);
    virtual void CheckFirmwareUpdates();

    CTsxApp &m_app;

private:
    void ReadExFunction();
    void RunStepsAfterSoftwareCheck();

    // The frame goes before the document it shows.
    std::unique_ptr<CTsxDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    QtMessagePresenter *m_presenter = nullptr;
    QString m_commandLineFile;
    bool m_secondCopy = false;
    int m_templateId = 128;
    int m_exFunction = 0;
    // What a late answer of the update check looks at: this start-up is still there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The look at the unfinished recordings' journals, off the window's thread.
    std::thread m_journalCheck;
    std::atomic<bool> m_stopJournalCheck {false};
};

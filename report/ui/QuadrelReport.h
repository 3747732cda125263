#pragma once
// The suite report: File > "Crear un informe Quadrel" for the session selected in the tree, or
// for every checked session when the open-sessions view is active; it writes one session
// database and hands it to the suite's report program. Tools > "Seleccionar el modelo" runs
// the template sheet. The document owns no writer of its own: this handler does.

#include "app/ReportCommands.h"
#include "report/QuadrelSession.h"
#include "report/ui/ExportJob.h"
#include "util/SharedDirectories.h"

#include <QString>

#include <functional>
#include <memory>

class CTsxDoc;
class CRecSession;
class CSelectDataToSave;
class CReportPrefPropSheet;
class QWidget;

// The suite program's full path is the shared Settings\QuadrelProgram (util/SharedDirectories.h).
// Without one (or when that file is missing) the database is opened through the desktop's
// association of ".qdb".

class CQuadrelReport : public IReportCommands
{
public:
    explicit CQuadrelReport(CTsxDoc &document);
    ~CQuadrelReport() override;

    void OnFileQuadrelReport() override;
    void OnToolsSelectTemplate() override;

    // What the handler asks of the program around it.
    // True when the main frame's active right-hand view is the open-sessions view.
    void SetOpenSessionsViewActive(std::function<bool()> test) { m_openSessionsActive = std::move(test); }
    // The warning about an old suite version, run first.
    void SetQuadrelVersionCheck(std::function<void()> check) { m_checkVersion = std::move(check); }
    // Button 1094 of the selection dialog: the session's exception limits.
    void SetExceptionLimitsEditor(std::function<void(CRecSession *)> editor) { m_editLimits = std::move(editor); }

    bool CreateQuadrelDatabase(CRecSession *session, const QString &templateTitle);
    // Shared Settings\DatabaseDirectory + "/" + message 138, made when missing; empty when
    // it cannot be made or the setting is empty.
    static QString GetDatabaseDirectory();
    bool FillQuadrelHeader(CRecSession *session);
    // IDOK when every phase ran, IDCANCEL when cancelled.
    virtual int RunSaveQuadrel(ExportJobType *job);
    bool CloseQuadrelDatabase();
    void ShowQuadrelDatabase(const QString &path);
    bool LaunchQuadrel(const QString &path);

    CQuadrelSession &Writer() { return m_writer; }
    // The default suite template's file name (InstTsr\DefaultTemplate, file-name part).
    QString DefaultTemplate() const;
    const QString &DefaultDocxTemplate() const { return m_defaultDocxTemplate; }
    // The database handed over by the last report; empty when none.
    const QString &LastDatabase() const { return m_lastDatabase; }

protected:
    // The modal dialogs; tests answer them.
    virtual int RunSelectDialog(CSelectDataToSave &dialog);
    virtual int RunTemplateSheet(CReportPrefPropSheet &sheet);

private:
    void RunSingle(ExportJobType &job);
    void RunMulti(ExportJobType &job);
    void Finish(int result);
    QWidget *Frame() const;

    CTsxDoc &m_document;
    CQuadrelSession m_writer;
    QString m_suiteDatabaseName;   // for a suite program already running; empty between reports
    QString m_defaultDocxTemplate;
    QString m_lastDatabase;
    std::function<bool()> m_openSessionsActive;
    std::function<void()> m_checkVersion;
    std::function<void(CRecSession *)> m_editLimits;
};

// The report commands the start-up hands the frame.
std::unique_ptr<CQuadrelReport> MakeQuadrelReportCommands(CTsxDoc &document);

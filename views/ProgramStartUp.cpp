#include "views/ProgramStartUp.h"

#include "app/MainFrame.h"
#include "app/SessionPropertiesDlg.h"
#include "app/TsxDoc.h"
#include "app/UpdateCP.h"
#include "app/UpdateCheck.h"
#include "data/RecSession.h"
#include "report/Docx.h"
#include "report/ui/QuadrelReport.h"
#include "util/AppProfile.h"
#include "views/ProgramViews.h"

#include <QThreadPool>

CProgramStartUp::CProgramStartUp(CTsxApp &app) : CStartUp(app) {}

CProgramStartUp::~CProgramStartUp()
{
    // The frame and the document outlive this object's members: they let go of them first.
    if (MainFrame())
        MainFrame()->SetReportCommands(nullptr);
    if (Document()) {
        Document()->SetSessionSheetHandler(nullptr);
        Document()->SetInstrumentViews(nullptr);
    }
}

ViewFactory CProgramStartUp::CreateViewFactory() { return MakeProgramViewFactory(*Document()); }

std::unique_ptr<CTsxDoc> CProgramStartUp::CreateDocument()
{
    std::unique_ptr<CTsxDoc> doc = CStartUp::CreateDocument();
    if (!doc)
        return doc;
    auto openSessionsShown = [this] {
        const CMainFrame *frame = MainFrame();
        return frame && frame->ActiveView() && frame->ActiveView() == frame->View(ViewSlot::OpenSessions);
    };
    m_instrumentViews = std::make_unique<CProgramInstrumentViews>(*doc);
    doc->SetInstrumentViews(m_instrumentViews.get());

    // What Word reports of a program that was killed left in the temporary folder; a large
    // tree takes a while, so not on the UI thread.
    QThreadPool::globalInstance()->start([] { DOCX::RemoveLeftoverFolders(); });

    // The session parameters sheet, the Word report and the spreadsheet export.
    m_sessionReports.SetEdition(TsrProfile().DistType());
    m_sessionReports.SetOpenSessionsViewShown(openSessionsShown);
    m_sessionReports.SetReportChartRenderer(
        [views = m_instrumentViews.get()](CRecSession *session) { views->RenderReportCharts(session); });
    doc->SetSessionSheetHandler(&m_sessionReports);
    // The operator/site address book, over the main frame.
    doc->SetSessionPropertiesDialog([this](SessionPropertiesType &record, bool first, bool) {
        return CSessionPropertiesDlg::Run(record, first, MainFrame());
    });

    // The suite report and the template sheet.
    m_suiteReports = MakeQuadrelReportCommands(*doc);
    m_suiteReports->SetOpenSessionsViewActive(openSessionsShown);
    m_suiteReports->SetQuadrelVersionCheck([] { CUpdateCheck::ForApplication().Component().CheckQuadrelVersion(); });
    m_suiteReports->SetExceptionLimitsEditor([d = doc.get()](CRecSession *session) {
        if (session)
            d->EditExceptionLimits(session->GetSessionId());
    });
    return doc;
}

void CProgramStartUp::ShowMainFrame()
{
    MainFrame()->SetReportCommands(m_suiteReports.get());
    CStartUp::ShowMainFrame();
}

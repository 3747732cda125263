#include "app/MainFrame.h"
#include "app/StartUp.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "app/UpdateCP.h"
#include "report/ui/QuadrelReport.h"
#include "report/ui/SessionReportCommands.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ui/QtMessagePresenter.h"
#include "views/ProgramViews.h"

#include <memory>

namespace {

// The program's start-up: the application's own, with the views and the report commands that
// live above it, handed to the document and the frame.
class CProgramStartUp : public CStartUp
{
public:
    using CStartUp::CStartUp;
    ~CProgramStartUp() override
    {
        // The frame and the document outlive this object's members: they let go of them first.
        if (MainFrame())
            MainFrame()->SetReportCommands(nullptr);
        if (Document()) {
            Document()->SetSessionSheetHandler(nullptr);
            Document()->SetInstrumentViews(nullptr);
        }
    }

protected:
    ViewFactory CreateViewFactory() override { return MakeProgramViewFactory(*Document()); }

    std::unique_ptr<CTsxDoc> CreateDocument() override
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

        // The session parameters sheet, the Word report and the spreadsheet export.
        m_sessionReports.SetEdition(TsrProfile().DistType());
        m_sessionReports.SetOpenSessionsViewShown(openSessionsShown);
        m_sessionReports.SetReportChartRenderer(
            [views = m_instrumentViews.get()](CRecSession *session) { views->RenderReportCharts(session); });
        doc->SetSessionSheetHandler(&m_sessionReports);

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

    void ShowMainFrame() override
    {
        MainFrame()->SetReportCommands(m_suiteReports.get());
        CStartUp::ShowMainFrame();
    }

private:
    std::unique_ptr<CProgramInstrumentViews> m_instrumentViews;
    CSessionReportCommands m_sessionReports;
    std::unique_ptr<CQuadrelReport> m_suiteReports;
};

} // namespace

int main(int argc, char **argv)
{
    CTsxApp app(argc, argv);
    QtMessagePresenter presenter;
    SetMessagePresenter(&presenter);
    int rc = 0;
    {
        // The start-up makes the document (with the communication services), the main frame and
        // its heartbeat, and keeps them to the end of the run.
        CProgramStartUp startUp(app);
        startUp.SetMessagePresenter(&presenter);
        if (startUp.Run(app.arguments())) {
            rc = app.exec();
            app.ExitInstance();
        }
        else if (!startUp.EndedAsSecondCopy())
            rc = 1;
    }
    SetMessagePresenter(nullptr);
    return rc;
}

#pragma once
// The program's start-up: the application's own, with the views and the report commands that
// live above it, handed to the document and the frame.

#include "app/StartUp.h"
#include "report/ui/SessionReportCommands.h"

#include <memory>

class CProgramInstrumentViews;
class CQuadrelReport;

class CProgramStartUp : public CStartUp
{
public:
    explicit CProgramStartUp(CTsxApp &app);
    ~CProgramStartUp() override;

    CProgramInstrumentViews *InstrumentViews() const { return m_instrumentViews.get(); }
    CSessionReportCommands &SessionReports() { return m_sessionReports; }
    CQuadrelReport *SuiteReports() const { return m_suiteReports.get(); }

protected:
    ViewFactory CreateViewFactory() override;
    std::unique_ptr<CTsxDoc> CreateDocument() override;
    void ShowMainFrame() override;

private:
    std::unique_ptr<CProgramInstrumentViews> m_instrumentViews;
    CSessionReportCommands m_sessionReports;
    std::unique_ptr<CQuadrelReport> m_suiteReports;
};

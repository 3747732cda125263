/*
 * Builds the right-hand view for each slot of the main frame and carries the document's requests
 * to the views that frame holds. The factory is a closure over the document, so the document has
 * to outlive it. Every request finds the frame through the document at the moment of the call and
 * then looks its views up by slot, so no view pointer is kept from one call to the next. A frame
 * or view that isn't there makes the request do nothing, or answer false or an empty string.
 */
#include "views/ProgramViews.h"

#include "app/DisplayDataView.h"
#include "app/TsxDoc.h"
#include "views/TrendView.h"
#include "views/WaveformView.h"
#include "views/HarmonicsView.h"
#include "views/OpenSessionsView.h"
#include "views/SessionView.h"
#include "views/RealTimeView.h"
#include "views/InstrumentPanelView.h"
#include "views/RecordedSessionsView.h"

ViewFactory MakeProgramViewFactory(CTsxDoc &doc)
{
    return [&doc](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
        switch (slot) {
        case ViewSlot::Directory:
            return nullptr;
        case ViewSlot::Trend: {
            auto *trend = new CTsxTrendView(parent);
            // A closed session's zoom history goes with it; the document forgets the view
            // when the view goes first.
            doc.SetZoomHistoryEraser([trend](int id) { trend->ForgetZoomHistory(id); });
            // The document is the context object, so Qt drops this connection if the document is
            // destroyed first and the lambda can't reach a dead one.
            QObject::connect(trend, &QObject::destroyed, &doc, [&doc] { doc.SetZoomHistoryEraser({}); });
            return trend;
        }
        case ViewSlot::Waveform:
            return new CTsxWaveformView(parent);
        case ViewSlot::Harmonics:
            return new CTsxHarmonicsView(parent);
        case ViewSlot::OpenSessions:
            return new CTsxOpenSessionsView(parent);
        case ViewSlot::Session:
            return new CTsxSessionView(parent);
        case ViewSlot::RealtimeLive:
            return new CTsxRealtimeView(parent);
        case ViewSlot::RealtimeStatus: {
            auto *status = new CTsxRealtimeView(parent);
            // Both real-time slots share one class. The flag has to be set before OnInitialUpdate,
            // which picks title, columns and mode from it.
            status->SetStatusInstance(true);
            return status;
        }
        case ViewSlot::InstrumentPanel:
            return new CTsxNetworkView(parent);
        case ViewSlot::RecordedSessions:
            return new CTsxRecDataView(parent);
        // Each view joins here with its slot.
        default:
            break;
        }
        return new CDisplayDataView(CMainFrame::SlotFormId(slot), parent);
    };
}

CMainFrame *CProgramInstrumentViews::Frame() const
{
    // Null when there is no main frame or it is of another class; each caller tests for that.
    return qobject_cast<CMainFrame *>(m_doc.GetMainFrame());
}

// A null entry means no filter. The live view comes before the status view, and an empty slot is
// skipped.
std::vector<CTsxRealtimeView *> CProgramInstrumentViews::RealtimeViews(const CInstConnected *entry) const
{
    std::vector<CTsxRealtimeView *> views;
    if (CMainFrame *frame = Frame())
        for (ViewSlot slot : {ViewSlot::RealtimeLive, ViewSlot::RealtimeStatus})
            if (auto *view = dynamic_cast<CTsxRealtimeView *>(frame->View(slot)))
                if (!entry || view->Instrument() == entry)
                    views.push_back(view);
    return views;
}

// Ends at the first view that is recording, so at most one path comes back.
QString CProgramInstrumentViews::StopRecordingAndWrite(CInstConnected &entry, bool reconfigure)
{
    for (CTsxRealtimeView *view : RealtimeViews(&entry))
        if (view->IsRecordingToPc())
            return view->StopSaveToPc(reconfigure);
    return QString();
}

// Unlike the stop, this reaches each view of the entry without asking whether it is recording.
void CProgramInstrumentViews::DiscardRecording(CInstConnected &entry)
{
    for (CTsxRealtimeView *view : RealtimeViews(&entry))
        view->DiscardSaveToPc();
}

CTsxRecDataView *CProgramInstrumentViews::ShownRecordedSessions() const
{
    CMainFrame *frame = Frame();
    CDisplayDataView *view = frame ? frame->View(ViewSlot::RecordedSessions) : nullptr;
    // A row still selected in a list that is now hidden must not count, hence the test against the
    // active view.
    return view && frame->ActiveView() == view ? dynamic_cast<CTsxRecDataView *>(view) : nullptr;
}

bool CProgramInstrumentViews::HasSelectedStoredSession() const
{
    const CTsxRecDataView *view = ShownRecordedSessions();
    return view && view->HasSelectedRow();
}

// True means that a shown view got the request, not that a row was selected or the download
// worked.
bool CProgramInstrumentViews::DownloadSelectedStoredSession()
{
    CTsxRecDataView *view = ShownRecordedSessions();
    if (!view)
        return false;
    view->DownloadSelectedSession();
    return true;
}

void CProgramInstrumentViews::DetachInstrument(int instrumentId)
{
    for (CTsxRealtimeView *view : RealtimeViews())
        view->DetachInstrument(instrumentId);
}

void CProgramInstrumentViews::RebuildLiveChannels(int instrumentId)
{
    for (CTsxRealtimeView *view : RealtimeViews())
        if (view->Instrument() && view->Instrument()->m_nInstrumentId == instrumentId)
            view->StartLiveDisplay();
}

void CProgramInstrumentViews::ResetSessionSelections()
{
    if (CMainFrame *frame = Frame())
        for (ViewSlot slot : {ViewSlot::Session, ViewSlot::Trend, ViewSlot::Waveform, ViewSlot::Harmonics})
            if (CDisplayDataView *view = frame->View(slot))
                view->ResetSelection();
}

bool CProgramInstrumentViews::RenderReportCharts(CRecSession *session)
{
    CMainFrame *frame = Frame();
    if (!frame || !session)
        return false;
    CDisplayDataView *trend = frame->View(ViewSlot::Trend);
    if (!trend)
        return false;
    // The size of the right pane, which only the shown view has: a hidden view keeps whatever
    // size it had when it was last shown, or none.
    CDisplayDataView *sized = frame->ActiveView();
    QRect rc = sized ? sized->rect() : QRect();
    // The fallback replaces the whole rectangle: a pane of 1200 by 8 gives 800 by 600, not 1200 by
    // 600.
    if (rc.width() <= 10 || rc.height() <= 10)
        rc = QRect(0, 0, 800, 600);
    return trend->RenderReportGraph(session, rc);
}

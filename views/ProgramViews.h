#pragma once
// The right-hand views the program's start-up hands the main frame, and what the document asks
// of them through its instrument-views interface.

#include "app/MainFrame.h"
#include "app/TsxDoc.h"

class CRecSession;
class CTsxRealtimeView;
class CTsxRecDataView;

// Makes each slot's view; slots whose view is not here yet get the frame's empty view.
ViewFactory MakeProgramViewFactory(CTsxDoc &doc);

// The document's way to the live and session views of its main frame.
class CProgramInstrumentViews : public IInstrumentViews
{
public:
    explicit CProgramInstrumentViews(CTsxDoc &doc) : m_doc(doc) {}

    QString StopRecordingAndWrite(CInstConnected &entry, bool reconfigure) override;
    void DiscardRecording(CInstConnected &entry) override;
    void DetachInstrument(int instrumentId) override;
    void RebuildLiveChannels(int instrumentId) override;
    void ResetSessionSelections() override;
    bool HasSelectedStoredSession() const override;
    bool DownloadSelectedStoredSession() override;

    // The Word report's chart picture: the trend view draws it at the size of the right pane.
    bool RenderReportCharts(CRecSession *session);

private:
    CMainFrame *Frame() const;
    // The real-time views (live and status) showing this entry.
    std::vector<CTsxRealtimeView *> RealtimeViews(const CInstConnected *entry = nullptr) const;
    // The recorded-sessions view when it is the one shown.
    CTsxRecDataView *ShownRecordedSessions() const;

    CTsxDoc &m_doc;
};

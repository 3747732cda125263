// The real-time view's save-to-PC button: a recording of the live series to a session file of
// the PC (CPcRecording), started and stopped in the trend display, with the capture on screen
// added from the waveform displays.

#include "views/RealTimeView.h"

#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/PcRecording.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QToolButton>

QString CTsxRealtimeView::ToggleSaveToPc()
{
    if (!m_pInstrument)
        return QString();
    if (m_saveToPc) {
        const QString path = m_saveToPc(*this, *m_pInstrument);
        SetRecordingToPc(m_pInstrument->m_RecordingToPc != 0);
        return path;
    }
    CInstCommTsr *c = Comm();
    if (!c || !m_pTsxDoc || m_nDisplayMode == kModeStatus)
        return QString();
    if (m_nDisplayMode != kModeTrend) {
        // The capture on screen joins the running recording, once.
        if (m_pInstrument->m_RecordingToPc && m_pcRecording && m_graph.m_data.GetStamp() != m_nLastAddedStamp) {
            m_nLastAddedStamp = m_graph.m_data.GetStamp();
            if (m_pcRecording->AddWaveform(m_graph.m_data) && m_pInstrument->m_pRecSession)
                m_pInstrument->m_pRecSession->AddWaveform(m_graph.m_data);
        }
        return QString();
    }
    if (!m_pInstrument->m_RecordingToPc)
        return StartSaveToPc();
    return StopSaveToPc(false);
}

QString CTsxRealtimeView::StartSaveToPc()
{
    CInstCommTsr *c = Comm();
    auto session = std::make_unique<CRecSession>(m_pTsxDoc);
    session->ApplySessionProperties(m_pTsxDoc);
    const QString instrument = m_pInstrument->GetInstrumentName();
    session->SetInstrumentName(instrument);
    QString name = QStringLiteral("%1-%2").arg(instrument, FormatDateText(c->m_Config.InstrumentClock));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    session->SetSessionName(name);
    QString path;
    m_pTsxDoc->PromptSessionFileName(path, session.get());
    if (path.isEmpty())
        return QString();
    session->SetRecordFilePath(path);
    auto recording = std::make_unique<CPcRecording>();
    if (recording->Start(c->m_Config, c->m_Channels, path) != CPcRecording::StartResult::Started) {
        AppMessageBoxId(269, 0);
        return QString();
    }
    m_pInstrument->m_pRecSession = std::move(session);
    m_pcRecording = std::move(recording);
    m_nLastAddedStamp = 0;
    m_pTsxDoc->AddRealtimeRecordingFile(path);
    m_pInstrument->m_RecordingToPc = 1;
    m_nBlinkPhase = 1;
    SetRecordingToPc(true);
    return QString();
}

QString CTsxRealtimeView::StopSaveToPc(bool reconfigure)
{
    CInstCommTsr *c = Comm();
    if (!m_pInstrument || !m_pInstrument->m_RecordingToPc || !m_pcRecording || !c)
        return QString();
    // The stop begins: the button offers saving again, also when the write then fails.
    m_bStopTried = true;
    Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(SaveToPcTip()));
    m_pcRecording->TakeNewLiveValues(c->m_Channels, true);
    const QString path = m_pcRecording->RecordFilePath();
    switch (m_pcRecording->StopAndSave(reconfigure ? SessionFileWriter::RecordingReconfigure : SessionFileWriter::RecordingButton)) {
    case CPcRecording::StopResult::Saved:
        break;
    case CPcRecording::StopResult::WriteFailed:
        // The recording goes on, so the stop can be tried again.
        AppMessageBoxId(269, 0);
        return QString();
    default:
        // Nothing was recorded: nothing to write or open, and the user is told so.
        AppMessageBoxId(Str::k3441_NoHayNingun, MB_OK | MB_ICONINFORMATION);
        m_pcRecording->StopWithoutSaving();
        m_pcRecording.reset();
        m_pInstrument->m_RecordingToPc = 0;
        m_pInstrument->m_pRecSession.reset();
        m_pTsxDoc->RemoveRealtimeRecordingFile(path);
        SetRecordingToPc(false);
        return QString();
    }
    m_pcRecording.reset();
    m_pInstrument->m_RecordingToPc = 0;
    if (!reconfigure)
        m_pInstrument->m_pRecSession.reset();
    SetRecordingToPc(false);
    return path;
}

void CTsxRealtimeView::DiscardSaveToPc()
{
    if (!m_pInstrument || !m_pcRecording)
        return;
    const QString path = m_pcRecording->RecordFilePath();
    m_pcRecording->StopWithoutSaving();
    m_pcRecording.reset();
    m_pInstrument->m_RecordingToPc = 0;
    m_pInstrument->m_pRecSession.reset();
    if (m_pTsxDoc)
        m_pTsxDoc->RemoveRealtimeRecordingFile(path);
    SetRecordingToPc(false);
}

void CTsxRealtimeView::TakeRecordedValues()
{
    if (m_pcRecording && Comm() && m_pInstrument && m_pInstrument->m_RecordingToPc)
        m_pcRecording->TakeNewLiveValues(Comm()->m_Channels);
}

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
#include "util/FileNameBytes.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QDir>
#include <QToolButton>

#include <sys/stat.h>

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

CTsxRealtimeView::JournalAtName CTsxRealtimeView::LookAtJournalName(const QString &path)
{
    // A recording's journal goes beside its file and is made new or not at all: whatever stands
    // at that name keeps the recording from starting, and the user is told what it is.
    const QString journal = CPcRecordingJournal::PathFor(path);
    struct stat st {};
    if (::lstat(FileNameToBytes(journal).constData(), &st) != 0)
        return JournalAtName::Free;
    const QString shownPath = QDir::toNativeSeparators(FileNameForDisplay(path));
    const QString shownJournal = QDir::toNativeSeparators(FileNameForDisplay(journal));
    PcRecordingJournalData data;
    PcJournalRefusal refusal = PcJournalRefusal::None;
    QString why;
    switch (ReadRecoverableJournal(journal, data, refusal)) {
    case PcJournalOpen::Read: {
        // One of the user's own that a program which died left: recovered as at start-up.
        const int answer = AppMessageBox(FormatResString(Str::k3462_NoPuedeEmpezar, {shownPath, shownJournal}),
                                         MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return JournalAtName::OtherName;
        m_pTsxDoc->RecoverRecordingNow(journal);
        return JournalAtName::Handled;
    }
    case PcJournalOpen::Missing: return JournalAtName::Free;
    case PcJournalOpen::Unreadable: why = LoadResString(Str::k3464_NoDiarioRegistro); break;
    case PcJournalOpen::Refused:
        switch (refusal) {
        case PcJournalRefusal::OtherOwner: why = LoadResString(Str::k3436_PerteneceOtroUsuario); break;
        case PcJournalRefusal::OtherTarget:
            why = FormatResString(Str::k3437_IndicaOtroArchivo, {QDir::toNativeSeparators(FileNameForDisplay(data.sessionPath))});
            break;
        case PcJournalRefusal::NotAFile:
        case PcJournalRefusal::None: why = LoadResString(Str::k3435_NoArchivoNormal); break;
        }
        break;
    }
    AppMessageBox(FormatResString(Str::k3463_NoPuedeEmpezar, {shownPath, shownJournal, why}), MB_OK | MB_ICONWARNING);
    return JournalAtName::OtherName;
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
    for (;;) {
        m_pTsxDoc->PromptSessionFileName(path, session.get());
        if (path.isEmpty() || RefuseReplacement(path))
            return QString();
        const JournalAtName journal = LookAtJournalName(path);
        if (journal == JournalAtName::Free)
            break;
        // The recording was recovered (and opened), or the user said no: either way this
        // start ends; only "another name" asks again.
        if (journal == JournalAtName::Handled)
            return QString();
    }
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
        // The recording goes on, so the stop can be tried again. A file that became one the
        // user may not replace is named with the reason.
        if (!RefuseReplacement(path))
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

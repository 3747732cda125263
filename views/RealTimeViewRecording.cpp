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

#include <utility>

QString CTsxRealtimeView::ToggleSaveToPc()
{
    // A start that waits for the look at a journal is not crossed by another.
    if (!m_pInstrument || IsLookingAtJournal())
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

CTsxRealtimeView::JournalAtName CTsxRealtimeView::JudgeJournalAtName(const QString &path, const PcJournalSurvey &survey)
{
    // A recording's journal goes beside its file and is made new or not at all: whatever stands
    // at that name keeps the recording from starting, and the user is told what it is.
    const QString journal = CPcRecordingJournal::PathFor(path);
    if (!survey.missing.isEmpty())
        return JournalAtName::Free;
    const QString shownPath = QDir::toNativeSeparators(FileNameForDisplay(path));
    const QString shownJournal = QDir::toNativeSeparators(FileNameForDisplay(journal));
    QString why;
    if (survey.found.empty()) {
        why = LoadResString(Str::k3464_NoDiarioRegistro);
    } else {
        const PcRecoveryInfo &found = survey.found.front();
        switch (found.refusal) {
        case PcJournalRefusal::None: {
            // One of the user's own that a program which died left: recovered as at start-up
            // (read again there, as it may have changed while the question was shown).
            const int answer = AppMessageBox(FormatResString(Str::k3462_NoPuedeEmpezar, {shownPath, shownJournal}),
                                             MB_YESNO | MB_ICONQUESTION);
            if (answer != IDYES)
                return JournalAtName::OtherName;
            m_pTsxDoc->RecoverRecordingNow(survey);
            return JournalAtName::Handled;
        }
        case PcJournalRefusal::OtherOwner: why = LoadResString(Str::k3436_PerteneceOtroUsuario); break;
        case PcJournalRefusal::OtherTarget:
            why = FormatResString(Str::k3437_IndicaOtroArchivo, {QDir::toNativeSeparators(FileNameForDisplay(found.sessionPath))});
            break;
        case PcJournalRefusal::NotAFile: why = LoadResString(Str::k3435_NoArchivoNormal); break;
        }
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
    PromptAndStartSaveToPc(std::move(session), QString());
    return QString();
}

void CTsxRealtimeView::PromptAndStartSaveToPc(std::unique_ptr<CRecSession> session, QString path)
{
    m_pTsxDoc->PromptSessionFileName(path, session.get());
    if (path.isEmpty() || RefuseReplacement(path))
        return;
    // A free journal name (the usual case) starts at once; whatever stands there is read on a
    // worker, as a long recording's journal is large, and the answer comes back here.
    const QString journal = CPcRecordingJournal::PathFor(path);
    struct stat st {};
    if (::lstat(FileNameToBytes(journal).constData(), &st) != 0) {
        StartSaveToPcAt(path, std::move(session));
        return;
    }
    m_lookSession = std::move(session);
    m_lookPath = path;
    m_lookInstrument = m_pInstrument;
    m_stopJournalLook = false;
    EnableControl(Button(IDC_SAVE_TO_PC), false);
    JournalLook look = m_lookAtJournal ? m_lookAtJournal : JournalLook([](const QString &j, const std::atomic<bool> *stop) {
        return SurveyRecordingJournals({j}, stop);
    });
    m_journalLook = std::thread([this, journal, look = std::move(look)] {
        PcJournalSurvey survey = look(journal, &m_stopJournalLook);
        if (m_stopJournalLook)
            return;
        // The view joins this thread before it goes, so it is there to take the call.
        QMetaObject::invokeMethod(
            this, [this, survey = std::move(survey)]() mutable { JournalLooked(std::move(survey)); },
            Qt::QueuedConnection);
    });
}

void CTsxRealtimeView::JournalLooked(PcJournalSurvey survey)
{
    if (m_journalLook.joinable())
        m_journalLook.join();
    std::unique_ptr<CRecSession> session = std::move(m_lookSession);
    const QString path = std::exchange(m_lookPath, QString());
    CInstConnected *instrument = std::exchange(m_lookInstrument, nullptr);
    EnableControl(Button(IDC_SAVE_TO_PC), IsPortOpen());
    // Meanwhile the view may have left the trend or its logger: the start is dropped.
    if (!session || !m_pTsxDoc || !m_pInstrument || m_pInstrument != instrument || !Comm()
        || m_nDisplayMode != kModeTrend || m_pInstrument->m_RecordingToPc)
        return;
    switch (JudgeJournalAtName(path, survey)) {
    case JournalAtName::Free: StartSaveToPcAt(path, std::move(session)); break;
    // The recording was recovered (and opened), or the user said no: either way this start
    // ends; only "another name" asks again.
    case JournalAtName::Handled: break;
    case JournalAtName::OtherName: PromptAndStartSaveToPc(std::move(session), path); break;
    }
}

void CTsxRealtimeView::StartSaveToPcAt(const QString &path, std::unique_ptr<CRecSession> session)
{
    CInstCommTsr *c = Comm();
    session->SetRecordFilePath(path);
    auto recording = std::make_unique<CPcRecording>();
    if (recording->Start(c->m_Config, c->m_Channels, path) != CPcRecording::StartResult::Started) {
        AppMessageBoxId(269, 0);
        return;
    }
    m_pInstrument->m_pRecSession = std::move(session);
    m_pcRecording = std::move(recording);
    m_nLastAddedStamp = 0;
    m_pTsxDoc->AddRealtimeRecordingFile(path);
    m_pInstrument->m_RecordingToPc = 1;
    m_nBlinkPhase = 1;
    SetRecordingToPc(true);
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

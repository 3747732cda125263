// Live recordings to the PC that a program which died left unfinished: each is recovered into
// its session file and opened, thrown away, or left for the next start, as the user answers.

#include "app/TsxDoc.h"
#include "data/PcRecording.h"
#include "util/DateTimeText.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QDir>

namespace {

QString TimeText(const CTime &t)
{
    return FormatDateText(t.GetTime()) + QLatin1Char(' ') + FormatTimeText(t.GetTime(), 0.0, 0);
}

// The questions go through the program's message boxes.
class CMessageRecoveryHost : public IRecordingRecoveryHost
{
public:
    RecoveryChoice AskRecovery(const PcRecoveryInfo &info) override
    {
        QString text = LoadResString(Str::k3432_HaEncontradoRegistro);
        const QString args[] = {QDir::toNativeSeparators(info.sessionPath), QString::number(info.sets),
                                TimeText(info.start), TimeText(info.end)};
        for (const QString &arg : args) {
            const qsizetype at = text.indexOf(QLatin1String("%s"));
            if (at >= 0)
                text.replace(at, 2, arg);
        }
        switch (AppMessageBox(text, MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES:
            return RecoveryChoice::Recover;
        case IDNO:
            return RecoveryChoice::Discard;
        default:
            // No answer (the box was closed, or none could be shown) keeps the journal.
            return RecoveryChoice::Later;
        }
    }
    void RecoveryRefused(const PcRecoveryInfo &info) override
    {
        QString why;
        switch (info.refusal) {
        case PcJournalRefusal::NotAFile: why = LoadResString(Str::k3435_NoArchivoNormal); break;
        case PcJournalRefusal::OtherOwner: why = LoadResString(Str::k3436_PerteneceOtroUsuario); break;
        case PcJournalRefusal::OtherTarget:
            why = FormatResString(Str::k3437_IndicaOtroArchivo, {QDir::toNativeSeparators(info.sessionPath)});
            break;
        case PcJournalRefusal::None: return;
        }
        AppMessageBox(FormatResString(Str::k3434_NoRecuperaRegistro, {QDir::toNativeSeparators(info.journalPath), why}),
                      MB_OK | MB_ICONWARNING);
    }
    void RecoveryFailed(const PcRecoveryInfo &info) override
    {
        // A session file the user may not replace is named with the reason.
        if (const ReplaceRefusal why = TargetRefusal(info.sessionPath); why != ReplaceRefusal::None) {
            AppMessageBox(ReplaceRefusalText(info.sessionPath, why), MB_OK | MB_ICONWARNING);
            return;
        }
        AppMessageBox(LoadResString(Str::k3433_NoHaPodido)
                          .replace(QLatin1String("%s"), QDir::toNativeSeparators(info.sessionPath)),
                      MB_OK | MB_ICONWARNING);
    }
};

// The user said yes already.
class CAnsweredRecoveryHost : public CMessageRecoveryHost
{
public:
    RecoveryChoice AskRecovery(const PcRecoveryInfo &) override { return RecoveryChoice::Recover; }
};

} // namespace

int CTsxDoc::RecoverRecordingNow(const PcJournalSurvey &survey)
{
    CAnsweredRecoveryHost host;
    return RecoverSurveyedRecordings(survey, &host);
}

int CTsxDoc::RecoverRecordings(IRecordingRecoveryHost *host)
{
    return RecoverSurveyedRecordings(SurveyRecordingJournals(PendingRecordingJournals()), host);
}

int CTsxDoc::RecoverSurveyedRecordings(const PcJournalSurvey &survey, IRecordingRecoveryHost *host)
{
    CMessageRecoveryHost boxes;
    QStringList recovered;
    ::RecoverSurveyedRecordings(host ? *host : boxes, recovered, survey);
    int opened = 0;
    for (const QString &path : recovered)
        if (OpenSessionFile(path))
            ++opened;
    return opened;
}

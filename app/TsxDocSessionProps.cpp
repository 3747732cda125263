// The session property commands: the document gathers what the session parameters sheet
// shows, the handler above the document shows it, and the document takes the results back.

#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/SessionSheetHandler.h"
#include "app/TsxDoc.h"
#include "data/ChannelDefTable.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"

namespace {

constexpr int kRecordingModeLive = 64;

// One limit row and one unit per enabled channel, from the channel alarms.
void BuildLimitsFromAlarms(CInstConfig *config, std::vector<ExceptionLimitType> &limits, QStringList &units)
{
    limits.clear();
    units.clear();
    if (!config)
        return;
    const int n = config->CountEnabledChannels();
    for (int k = 0; k < n; ++k) {
        const int ch = config->GetEnabledChannel(k);
        ChannelAlarmType alarm;
        config->FunctionTable.GetChannelAlarm(ch, alarm);
        ExceptionLimitType e;
        e.Label = GetChannelDefLabel(config->GetChannelDefIndex(ch));
        e.ExceptionType = alarm.AlarmType > 0 ? alarm.AlarmType - 1 : 0;
        e.Inclusive = alarm.AlarmInclusive;
        e.UpperLimit = alarm.HighLimit;
        e.LowerLimit = alarm.LowLimit;
        e.Enabled = alarm.AlarmType != 0 ? 1 : 0;
        limits.push_back(e);
        units << config->GetChannelUnit(ch, false);
    }
}

// The session's own rows instead, when they are what its alarms hold (a sheet's OK or the
// opened file gave them): a switched-off row then comes back as the user left it.
void PreferSessionRows(const CRecSession &session, std::vector<ExceptionLimitType> &limits)
{
    const std::vector<ExceptionLimitType> &own = session.GetExceptionLimits();
    if (own.size() != limits.size())
        return;
    auto alarmType = [](const ExceptionLimitType &e) { return e.Enabled ? e.ExceptionType + 1 : 0; };
    for (std::size_t k = 0; k < own.size(); ++k) {
        const ExceptionLimitType &o = own[k], &a = limits[k];
        if (alarmType(o) != alarmType(a) || o.Inclusive != a.Inclusive || o.UpperLimit != a.UpperLimit
            || o.LowerLimit != a.LowerLimit)
            return;
    }
    for (std::size_t k = 0; k < own.size(); ++k) {
        const QString label = limits[k].Label;
        limits[k] = own[k];
        limits[k].Label = label;
    }
}

} // namespace

void CTsxDoc::OnEditSessionProperties()
{
    if (CRecSession *session = FindSelectedSession())
        ShowSessionProperties(session->GetSessionId());
}

void CTsxDoc::ShowSessionProperties(int sessionId)
{
    CRecSession *session = FindSession(sessionId);
    if (!session || !m_pSessionSheetHandler)
        return;
    CInstConfig *config = session->GetConfig();

    // The sheet edits rows built from the alarms: OK stores its rows into the alarms as well
    // (BuildExceptionSpec), so earlier edits come back from there.
    SessionSheetData data;
    BuildLimitsFromAlarms(config, m_ExceptionLimits, data.units);
    PreferSessionRows(*session, m_ExceptionLimits);
    data.session = session;
    data.instrumentName = config ? config->InstrumentName : session->GetInstrumentName();
    data.location = config ? config->InstrumentLocation : QString();
    data.sessionName = session->GetDisplayName();
    data.withExceptionPage = config && config->AlarmCapability != 0;
    data.limits = m_ExceptionLimits;
    data.header.CopyFrom(session->Header());

    if (!m_pSessionSheetHandler->RunSessionSheet(*this, data))
        return;

    // The trend view shown redraws at its whole extent with the new names and limits.
    if (auto *frame = qobject_cast<CMainFrame *>(GetMainFrame()))
        if (CDisplayDataView *trend = frame->View(ViewSlot::Trend); trend && frame->ActiveView() == trend)
            trend->OnZoomCommand(8);
    // The session's own name field holds its file's path (saving and finding an open file go by
    // it): only the decoded and configured names take the new name.
    if (ConfigStat *stat = session->GetSessionData())
        stat->Name = data.sessionName;
    session->SetInstrumentName(data.instrumentName);
    if (config) {
        config->SessionName = data.sessionName;
        config->InstrumentName = data.instrumentName;
        config->InstrumentLocation = data.location;
        if (data.withExceptionPage && config->RecordingMode != kRecordingModeLive)
            session->BuildExceptionSpec(data.limits);
    }
    session->m_modified = true;
    session->Header().CopyFrom(data.header);
    NotifyViews(nullptr, ViewHint::OptionsChanged, {});
}

void CTsxDoc::EditExceptionLimits(int sessionId, int)
{
    CRecSession *session = FindSession(sessionId);
    if (!session || !m_pSessionSheetHandler)
        return;
    SessionSheetData data;
    BuildLimitsFromAlarms(session->GetConfig(), m_ExceptionLimits, data.units);
    PreferSessionRows(*session, m_ExceptionLimits);
    data.session = session;
    data.exceptionPageOnly = true;
    data.withExceptionPage = true;
    data.limits = m_ExceptionLimits;
    data.header.CopyFrom(session->Header());
    if (!m_pSessionSheetHandler->RunSessionSheet(*this, data))
        return;
    session->BuildExceptionSpec(data.limits);
    session->m_modified = true;
    NotifyViews(nullptr, ViewHint::OptionsChanged, {});
}

void CTsxDoc::OnFileWordReport()
{
    if (m_pSessionSheetHandler)
        m_pSessionSheetHandler->OnFileWordReport(*this);
}

void CTsxDoc::OnFileExportSpreadsheet()
{
    if (m_pSessionSheetHandler)
        m_pSessionSheetHandler->OnFileExportSpreadsheet(*this);
}

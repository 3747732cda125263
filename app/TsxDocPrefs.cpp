// The document's settings: preference flags, exception-limit rows, display colours and the
// operator/site address book.

#include "app/TsxDoc.h"

#include "app/ToolsOptions.h"
#include "app/TsxTraceColorsDlg.h"
#include "comm/InstCommTsr.h"
#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/QuantityColorTable.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SessionProperties.h"
#include "util/WebOpener.h"
#include "util/ui/HelpLayer.h"

namespace {

// Holds the document's settings in memory and passes them between the dialogs that edit them, the
// program profile and the views. Each dialog command follows one path: fill the dialog, stop if it
// is not accepted, then store the result. Options and colours are then written to the profile and
// the views are notified. Both colour commands add the graph background and cursor colours to
// their list and end in the same save, channel refresh and notice. The session header is edited on
// a copy and put back only on acceptance.
const QString kSettings = QStringLiteral("Settings");
const QString kColors = QStringLiteral("Colors");

// "%f" in the C locale whatever the user's: the values are read by other programs.
QString LimitText(const ExceptionLimitType &row)
{
    // The upper limit comes before the lower, and each field, the last included, ends in a
    // semicolon. Type 1, inclusive 0, upper 25.5 and lower -3 give "1;0;25.500000;-3.000000;".
    return QStringLiteral("%1;%2;%3;%4;")
        .arg(row.ExceptionType)
        .arg(row.Inclusive)
        .arg(row.UpperLimit, 0, 'f', 6)
        .arg(row.LowerLimit, 0, 'f', 6);
}

} // namespace

// Writes every flag each time, not just those that changed. Any nonzero flag is stored as 1.
void CTsxDoc::SavePreferences()
{
    CAppProfile &profile = TsrProfile();
    const auto write = [&profile](const char *entry, std::uint8_t value) {
        profile.WriteProfileInt(kSettings, QString::fromLatin1(entry), value ? 1 : 0);
    };
    write("DownloadingWarningOnProgClose", m_DownloadingWarningOnProgClose);
    write("ReconnectOnProgOpen", m_ReconnectOnProgOpen);
    write("ResumeDownloadOnProgOpen", m_ResumeDownloadOnProgOpen);
    write("DownloadTrend", m_DownloadTrend);
    write("DownloadHarm", m_DownloadHarm);
    write("DownloadAllWhenDownloadOnProgOpen", m_DownloadAllWhenDownloadOnProgOpen);
    write("DashedLineForOverRange", m_DashedLineForOverRange);
    write("CheckNewFirmware", m_CheckNewFirmware);
    write("CheckNewSoftware", m_CheckNewSoftware);
    // Rows without a key (those the session commands build) would all land on one nameless
    // value, which the profile cannot hold.
    for (const ExceptionLimitType &row : m_ExceptionLimits) {
        // A name holding a slash or a backslash is skipped just like an empty one, so such a row
        // is not stored.
        if (!row.SettingName.isEmpty() && !row.SettingName.contains(u'/') && !row.SettingName.contains(u'\\'))
            profile.WriteProfileString(kSettings, row.SettingName, LimitText(row));
    }
}

void CTsxDoc::SaveColors()
{
    SaveQuantityColors();
    SaveInputTraceColors();
    TsrProfile().WriteProfileInt(kColors, QStringLiteral("GraphBackgroundColor"), int(m_GraphBackgroundColor));
    TsrProfile().WriteProfileInt(kColors, QStringLiteral("CursorColor"), int(m_CursorColor));
}

bool CTsxDoc::RunOptionsDialog(CToolsOptions &dialog) { return dialog.DoModal() == IDOK; }

// The entries carry pointers to the colours being edited, so those colours must outlive the
// dialog.
bool CTsxDoc::RunColorsDialog(std::vector<ColorChangeInfo> &colors)
{
    CTsxTraceColorsDlg dialog(&colors, m_pMainFrame.data());
    return dialog.DoModal() == IDOK;
}

void CTsxDoc::OnHelpManual()
{
    // Without a browser the program's own help stands in for the maker's pages.
    if (!OpenWebPage(LoadResString(TsrProfile().DistType() == 2 ? 2452 : 2453)))
        OpenHelpContents();
}

// The dialog covers three of the flags; the others keep their values and are written back
// unchanged by SavePreferences. A cancel returns before any member is touched, so neither the
// profile nor the views see it.
void CTsxDoc::OnToolsOptions()
{
    CToolsOptions dialog(m_pMainFrame.data());
    dialog.m_bCheckNewFirmware = m_CheckNewFirmware != 0;
    dialog.m_bCheckNewSoftware = m_CheckNewSoftware != 0;
    dialog.m_bDashedOverRange = m_DashedLineForOverRange != 0;
    if (!RunOptionsDialog(dialog))
        return;
    m_CheckNewFirmware = dialog.m_bCheckNewFirmware ? 1 : 0;
    m_CheckNewSoftware = dialog.m_bCheckNewSoftware ? 1 : 0;
    m_DashedLineForOverRange = dialog.m_bDashedOverRange ? 1 : 0;
    SavePreferences();
    NotifyViews(nullptr, ViewHint::OptionsChanged, ViewHintPayload {});
}

void CTsxDoc::OnToolsColors()
{
    std::vector<ColorChangeInfo> colors;
    // The rows' targets are the table rows themselves, so the dialog's choice is in force at once.
    const QString canal = LoadResString(Str::k119_Canal);
    for (QuantityColorType &row : QuantityColorTable) {
        // A row without a short name ends the list, even if the table has more rows after it.
        if (!row.shortName)
            break;
        colors.push_back({&row.color, row.defaultColor, canal + u' ' + QString::fromUtf16(row.shortName)});
    }
    EditColors(&colors);
}

// Appends two rows to the caller's own list, and they stay there even when the dialog is
// cancelled. A null list does nothing.
void CTsxDoc::EditColors(std::vector<ColorChangeInfo> *colors)
{
    if (!colors)
        return;
    colors->push_back({&m_GraphBackgroundColor, kDefaultGraphBackground, LoadResString(Str::k1686_FondoGrafico)});
    colors->push_back({&m_CursorColor, kDefaultCursorColor, LoadResString(Str::k1687_SeleccionCursor)});
    if (!RunColorsDialog(*colors))
        return;
    SaveColors();
    // Only the selected instrument has its channel colours refreshed here, and this comes before
    // the views are told of the change.
    if (m_pTree && m_pTree->IsInstrumentSelected()) {
        if (CInstConnected *entry = FindInstrument(m_pTree->GetSelectedInstrumentId())) {
            if (CInstCommTsr *comm = entry->GetInstComm())
                static_cast<void>(comm->RefreshChannelColors());
        }
    }
    NotifyViews(nullptr, ViewHint::ColorsChanged, ViewHintPayload {});
}

// The leading :: is needed: inside the class the member's name hides the free function, and the
// call would not compile without it.
void CTsxDoc::SaveSessionPropertiesToRegistry(const CSessionHeader *header)
{
    if (!header)
        return;
    ::SaveSessionPropertiesToRegistry(*header);
}

// Also runs with no session selected: the dialog then starts from default properties, and its
// result is not stored here.
void CTsxDoc::OnEditAddressBook()
{
    CRecSession *session = FindSelectedSession();
    SessionPropertiesType properties;
    CSessionHeader header;
    if (session) {
        // Starting from a full copy keeps the header fields that the properties do not carry when
        // the copy is written back.
        header.CopyFrom(session->Header());
        CopyHeaderToSessionProperties(header, properties);
    }
    const int result = ShowSessionPropertiesDialog(properties, session == nullptr, false);
    // Any result other than 2 counts as acceptance.
    if (result == 2 || !session)
        return;
    CopySessionPropertiesToHeader(properties, header);
    session->Header().CopyFrom(header);
    SaveSessionPropertiesToRegistry(&header);
    // Makes closing the session or the program ask whether to save it.
    session->m_modified = true;
}

namespace {

// Gives -1 when no row has the name, so callers must test the result before indexing the table.
int QuantityRowByName(const QString &shortName)
{
    for (int r = 0; r < kQuantityColorCount; ++r) {
        if (QString::fromUtf16(QuantityColorTable[size_t(r)].shortName) == shortName)
            return r;
    }
    return -1;
}

// The quantity a channel is drawn as; the derived VA channel and unknown ones are "VA".
int QuantityRowOfChannel(const CInstConfig *config, int channel)
{
    const int va = QuantityRowByName(QStringLiteral("VA"));
    if (!config)
        return va;
    const int model = config->InstrumentModel;
    // Tested before the range check, so channel 2 of this model gives the VA row whether or not
    // the function table lists it.
    if (model == CInstConfig::kModelVoltAmp && channel == 2)
        return va;
    if (channel < 0 || channel >= int(config->FunctionTable.Channels.size()))
        return va;
    const int def = FindChannelDef(config->GetChannelFunctionCode(channel), config->GetChannelFunctionIndex(channel), model);
    if (def < 0)
        return va;
    const int row = ChannelDefTable[size_t(def)].colorIndex;
    // A colour index outside the table falls back to the VA row, which may itself be -1.
    return row >= 0 && row < kQuantityColorCount ? row : va;
}

} // namespace

// The position in the list is taken as the channel number: entry 0 is looked up as channel 0 of
// the configuration. The dialog is run directly rather than through EditColors, because the
// accepted colours must reach the quantity table before SaveColors is called.
void CTsxDoc::EditChannelColors(const std::vector<std::pair<std::uint32_t *, std::uint32_t>> &channels)
{
    const CInstConfig *config = nullptr;
    if (m_pTree && m_pTree->IsInstrumentSelected()) {
        if (CInstConnected *entry = FindInstrument(m_pTree->GetSelectedInstrumentId()); entry && entry->GetInstComm())
            config = &entry->GetInstComm()->m_Config;
    }
    // The selected instrument's configuration wins; the selected session is asked only when there
    // is none. With neither, every channel is treated as VA.
    if (!config) {
        if (const CRecSession *session = FindSelectedSession())
            config = session->GetConfig();
    }
    std::vector<ColorChangeInfo> colors;
    std::vector<int> rows;
    const QString canal = LoadResString(Str::k119_Canal);
    for (int i = 0; i < int(channels.size()); ++i) {
        const int row = QuantityRowOfChannel(config, i);
        // One row number is kept per channel, even -1, so that rows and channels share the same
        // index after the dialog.
        rows.push_back(row);
        const QString name = row >= 0 ? QString::fromUtf16(QuantityColorTable[size_t(row)].shortName) : QString();
        colors.push_back({channels[size_t(i)].first, channels[size_t(i)].second, canal + u' ' + name});
    }
    // These two have no entry in rows; the loop after the dialog runs over the channels alone and
    // so never reaches them.
    colors.push_back({&m_GraphBackgroundColor, kDefaultGraphBackground, LoadResString(Str::k1686_FondoGrafico)});
    colors.push_back({&m_CursorColor, kDefaultCursorColor, LoadResString(Str::k1687_SeleccionCursor)});
    if (!RunColorsDialog(colors))
        return;
    // The colour belongs to the quantity: every channel of it is drawn in the new one.
    for (size_t i = 0; i < channels.size(); ++i) {
        // Channels without a table row or without a target colour are passed over.
        if (rows[i] >= 0 && channels[i].first)
            QuantityColorTable[size_t(rows[i])].color = *channels[i].first;
    }
    SaveColors();
    if (m_pTree && m_pTree->IsInstrumentSelected()) {
        if (CInstConnected *entry = FindInstrument(m_pTree->GetSelectedInstrumentId())) {
            if (CInstCommTsr *comm = entry->GetInstComm())
                static_cast<void>(comm->RefreshChannelColors());
        }
    }
    NotifyViews(nullptr, ViewHint::ColorsChanged, ViewHintPayload {});
}

#include "data/SessionParams.h"

#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QList>
#include <QVariant>

#include <cmath>

namespace {

// The model whose third channel is derived and has no configuration row.
constexpr int kModelDerivedThird = 5450;

constexpr int kLabelChannel1 = Str::k343_Canal1;
constexpr int kLabelChannelWord = Str::k243_Canal;

// Fills a printf-style message: %s, %d, %u and %.Nf / %0.0Nf take the arguments in order,
// %% is a percent sign. Numbers with a fraction use the user's decimal point.
QString FillMessage(const QString &format, const QList<QVariant> &args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int precision = -1;
        while (j < format.size() && (format[j].isDigit() || format[j] == QLatin1Char('-')))
            ++j;
        if (j < format.size() && format[j] == QLatin1Char('.')) {
            ++j;
            precision = 0;
            while (j < format.size() && format[j].isDigit())
                precision = precision * 10 + (format[j++].unicode() - '0');
        }
        if (j >= format.size()) {
            out += format.mid(i);
            break;
        }
        const QChar kind = format[j];
        const QVariant arg = next < args.size() ? args[next] : QVariant();
        if (kind == QLatin1Char('s')) {
            out += arg.toString();
        } else if (kind == QLatin1Char('d') || kind == QLatin1Char('i')) {
            out += QString::number(arg.toLongLong());
        } else if (kind == QLatin1Char('u')) {
            out += QString::number(arg.toULongLong());
        } else if (kind == QLatin1Char('f')) {
            out += FormatFixedDecimals(arg.toDouble(), precision < 0 ? 6 : precision);
        } else {
            out += format.mid(i, j - i + 1);
            i = j;
            continue;
        }
        ++next;
        i = j;
    }
    return out;
}

// Label of a channel: "Canal 1" to "Canal 4" have texts of their own; others are numbered.
SessionParamsRow ChannelLabelRow(int channelNumber)
{
    SessionParamsRow row;
    if (channelNumber >= 0 && channelNumber <= 3) {
        row.LabelId = kLabelChannel1 + channelNumber;
    } else {
        row.LabelId = kLabelChannelWord;
        row.HasNumber = true;
        row.Number = unsigned(channelNumber + 1);
    }
    return row;
}

SessionParamsRow Heading(int labelId)
{
    SessionParamsRow row;
    row.LabelId = labelId;
    row.Bold = true;
    return row;
}

SessionParamsRow Value(int labelId, short rowId, const QString &value)
{
    SessionParamsRow row;
    row.LabelId = labelId;
    row.RowId = rowId;
    row.Value = value;
    return row;
}

QString RecordingModeText(int mode)
{
    switch (mode) {
    case 0: return LoadResString(Str::k177_ComenzarParar);
    case 1: return LoadResString(Str::k176_FIFO);
    case 2: return LoadResString(Str::k174_XRM);
    case 3: return LoadResString(Str::k173_Alarma);
    default: return LoadResString(Str::k612);   // a mode this program does not know
    }
}

} // namespace

void SessionParamsRow::GetText(QString &out) const
{
    out.clear();
    if (LabelId == 0)
        return;
    const QString label = LoadResString(unsigned(LabelId));
    if (!HasNumber) {
        out = label;
        return;
    }
    if (label.contains(QLatin1Char('%')))
        out = FillMessage(label, {QVariant(Number)});
    else
        out = label + QLatin1Char(' ') + QString::number(Number);
}

QString SessionParamsRow::GetText() const
{
    QString out;
    GetText(out);
    return out;
}

QString FormatAlarmLimit(double limit, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 15)
        decimals = 15;
    // Round half away from zero on the decimal value the user typed: the tiny relative
    // nudge only makes up for binary fractions stored just below a half (2.45 is kept as
    // 2.4499999...). A nudge of a tenth of the last digit would show 2.46 as "3".
    const double scale = std::pow(10.0, decimals);
    double scaled = std::round(limit * scale * (1.0 + 1e-12));
    if (scaled == 0.0)
        scaled = 0.0;   // no "-0"
    QString text = FormatFixedDecimals(scaled / scale, decimals);
    const QChar point = NumberLocale::DecimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    return text;
}

std::vector<ChannelAlarmText> BuildChannelAlarmTexts(const SessionParamsSource &source)
{
    std::vector<ChannelAlarmText> out;
    size_t n = source.channels.size();
    if (source.modelId == kModelDerivedThird && n == 3)
        n = 2;

    // Exception-limit row k belongs to the k-th enabled configuration row.
    std::vector<int> limitRowOf(source.configRows.size(), -1);
    int enabledSeen = 0;
    for (size_t i = 0; i < source.configRows.size(); ++i) {
        if (source.configRows[i].enabled)
            limitRowOf[i] = enabledSeen++;
    }

    const QString channelWord = LoadResString(Str::k243_Canal);
    for (size_t i = 0; i < source.configRows.size(); ++i) {
        size_t j = 0;
        while (j < n && source.channels[j].channelNumber != int(i))
            ++j;
        if (j >= n)
            continue;
        const SessionParamsSource::ConfigRow &a = source.configRows[i];
        const QString &u = source.channels[j].unit;
        const QString H = FormatAlarmLimit(a.highLimit, a.precision);
        const QString L = FormatAlarmLimit(a.lowLimit, a.precision);

        int t = a.alarmType;
        const int k = limitRowOf[i];
        if (!source.exceptionLimitEnabled.empty() && k >= 0 && size_t(k) < source.exceptionLimitEnabled.size())
            t = source.exceptionLimitEnabled[size_t(k)] ? a.alarmType : 0;

        const bool inclusive = a.alarmInclusive != 0;
        const qlonglong number = qlonglong(i) + 1;
        QString text;
        switch (t) {
        case 1:
            text = FillMessage(LoadResString(inclusive ? Str::k235 : Str::k236), {channelWord, number, H, u});
            break;
        case 2:
            text = FillMessage(LoadResString(inclusive ? Str::k237 : Str::k238), {channelWord, number, L, u});
            break;
        case 3:
            text = FillMessage(LoadResString(inclusive ? Str::k239 : Str::k240), {L, u, channelWord, number, H, u});
            break;
        case 4:
            text = FillMessage(LoadResString(inclusive ? Str::k241_O : Str::k242_O),
                               {channelWord, number, L, u, channelWord, number, H, u});
            break;
        default:
            text = LoadResString(Str::k234_Desactivado);
            break;
        }
        out.push_back({int(i), text});
    }
    return out;
}

QStringList BuildChannelDescription(const SessionParamsSource &source)
{
    QStringList out;
    for (const ChannelAlarmText &a : BuildChannelAlarmTexts(source))
        out << a.text;
    return out;
}

void AppendSessionParamsRows(const SessionParamsSource &source, std::vector<SessionParamsRow> &rows)
{
    rows.push_back(Heading(Str::k2281_EstadoRegistro));
    rows.push_back(Value(Str::k933_NombreSesion, 100, source.displayName));
    rows.push_back(Value(Str::k906_FechaInicioRegistro, 101, source.startDate));
    rows.push_back(Value(Str::k907_HoraInicioRegistro, 102, source.startTime));
    rows.push_back(Value(Str::k909_FechaFinRegistro, 103, source.endDate));
    rows.push_back(Value(Str::k910_HoraFinRegistro, 104, source.endTime));
    rows.push_back(Value(Str::k908_DuracionRegistro, 105, source.durationText));
    rows.push_back(Value(Str::k275_PeriodoAlmacenamiento, 106, source.storageInterval));
    rows.push_back(Value(Str::k272_Modo, 107, RecordingModeText(source.recordingMode)));
    rows.push_back(SessionParamsRow());
    rows.push_back(Heading(Str::k941_IDInstrumento));
    rows.push_back(Value(Str::k900_NumeroSerie, 108, source.serialText));
    rows.push_back(Value(Str::k387_VersionFirmware, 109, source.firmware));
    rows.push_back(Value(Str::k208_Modelo, 110, source.modelCode));
    rows.push_back(Value(Str::k294_NombreInstrumento, 111, source.instrumentName));
    rows.push_back(Value(Str::k902_Ubicacion, 112, source.location));
    rows.push_back(SessionParamsRow());
    rows.push_back(Heading(Str::k276_ConfiguracionCanales));

    short rowId = 113;
    const auto add = [&](SessionParamsRow row, const QString &value) {
        row.RowId = rowId++;
        row.Value = value;
        rows.push_back(row);
    };
    const auto channelLabel = [&](size_t record, int fallbackNumber) {
        return ChannelLabelRow(record < source.channels.size() ? source.channels[record].channelNumber : fallbackNumber);
    };

    for (qsizetype i = 0; i < source.channelDescriptions.size(); ++i) {
        add(channelLabel(size_t(i), int(i)), source.channelDescriptions[i]);
        SessionParamsRow unitRow;
        unitRow.LabelId = Str::k349_Unidades;
        add(unitRow, size_t(i) < source.channels.size() ? source.channels[size_t(i)].unit : QString());
    }

    if (source.modelHasScaling) {
        rows.push_back(SessionParamsRow());
        rows.push_back(Heading(Str::k347_EscaladoCanales));
        bool anyEnabled = false;
        for (const auto &r : source.configRows)
            anyEnabled = anyEnabled || r.enabled;
        if (anyEnabled) {
            const auto at = [](const auto &v, int c) { return (c >= 0 && size_t(c) < v.size()) ? v[size_t(c)] : 0; };
            for (const SessionParamsSource::Channel &ch : source.channels) {
                const int c = ch.channelNumber;
                add(ChannelLabelRow(c), FillMessage(LoadResString(Str::k440_ParteInferiorParte),
                                                    {at(source.linearityLow, c), at(source.linearityHigh, c)}));
                SessionParamsRow blank;
                blank.LabelId = 348;
                add(blank, FillMessage(LoadResString(Str::k441_VisualizacionParteInferior),
                                       {at(source.linearityDisplayLow, c), at(source.linearityDisplayHigh, c)}));
            }
        }
    }

    rows.push_back(SessionParamsRow());
    rows.push_back(Heading(Str::k277_ConfiguracionAlarmas));
    if (!source.channels.empty()) {
        for (const ChannelAlarmText &a : BuildChannelAlarmTexts(source))
            add(ChannelLabelRow(a.channelNumber), a.text);
    }
}

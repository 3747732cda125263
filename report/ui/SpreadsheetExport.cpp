/*
 * Fills a workbook with the sheets of one session and saves it behind a progress dialog. The
 * export is a phase machine: RunStep is called again and again with the same job, job.phase
 * chooses the sheet, and job.currentPoint carries the position in the measurement rows from one
 * call to the next. Cells are appended to one shared CXLSData in sequence, so the order of the
 * AddCell and NewRow calls is the layout, and headings must be added in the same order as the
 * values below them. Saving is a separate job with a single step, whose result is committed or
 * discarded only after the dialog has ended.
 */
#include "report/ui/SpreadsheetExport.h"

#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "res/StringIds.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int kModelVoltAmp = 5450;

QString Res(unsigned id) { return LoadResString(id); }

// The resource text is itself the printf format and gets one argument, the label as UTF-8, so a
// translation must keep exactly one string placeholder. Both temporary byte arrays live until the
// call returns.
QString ChannelTitle(const QString &label)
{
    return QString::asprintf(Res(Str::k265_Canal).toUtf8().constData(), label.toUtf8().constData());
}

// True only for this model with exactly two enabled channels and a row in the table. The tests run
// left to right, so a null config is never dereferenced; row is to be used only after true.
bool DerivedQuantity(const CInstConfig *config, DerivedQuantityType &row)
{
    return config && config->InstrumentModel == kModelVoltAmp && config->CountEnabledChannels() == 2
           && FindDerivedQuantity(0, kModelVoltAmp, row) >= 0;
}

// The time of a point with its fraction carried into the seconds.
void PointTime(const CChannelInfo &series, int point, std::int64_t &seconds, int &ms)
{
    CTime t;
    double fraction = 0.0;
    series.GetDatapointTime(t, fraction, point);
    seconds = t.GetTime();
    // A fraction of 1.25 at second 100 becomes second 101 with 0.25 left, so the milliseconds
    // below describe a part of one second.
    if (fraction >= 1.0) {
        const double whole = std::floor(fraction);
        seconds += std::int64_t(whole);
        fraction -= whole;
    }
    // Truncated, not rounded: 0.9996 gives 999, whereas rounding would give 1000 and call for
    // another carry.
    ms = int(fraction * 1000.0);
}

} // namespace

int CWorkbookSaver::Write() { return m_xls.Write(); }

int CWorkbookSaver::Run(QWidget *parent)
{
    // A job of one step: the whole write happens in a single RunStep, and the phase is then set to
    // done so that it isn't started again.
    struct WriteStep : IExportSteps
    {
        explicit WriteStep(CWorkbookSaver &s) : saver(s) {}
        void RunStep(ExportJobType &job) override
        {
            result = saver.Write();
            job.phase = kExportPhaseDone;
        }
        CWorkbookSaver &saver;
        int result = 0;   // 0: the write never began
    } step(*this);
    ExportJobType job;
    CSaveSpreadsheet dialog(&job, &step, parent);
    // Packing the workbook has no measure of its own: a percentage would stand still.
    dialog.Progress()->setTextVisible(false);
    // Valid only while the modal loop runs. The dialog is a local, so the pointer is cleared right
    // after to keep Dialog() from dangling.
    m_dialog = &dialog;
    const int answer = dialog.DoModal();
    m_dialog = nullptr;
    // The dialog ends only once its worker has stopped, so nothing writes any more. The package
    // takes the old file's place here, on this thread, only when the save was neither cancelled
    // nor failed; otherwise it goes and the old file stays as it was.
    if (step.result == CWorkbook::NotWritten) {
        m_xls.Discard();
        return CWorkbook::NotWritten;   // a failure that met a cancel is still the failure
    }
    // Both conditions count: a package written completely is still dropped when the user
    // cancelled.
    if (answer != IDOK || step.result != CWorkbook::Saved) {
        m_xls.Discard();
        return CWorkbook::Cancelled;
    }
    // Moving the package over the target can fail too, and that is reported like a failed write.
    return m_xls.Commit() ? CWorkbook::Saved : CWorkbook::NotWritten;
}

int SaveWorkbookWithProgress(CXLSData &xls, QWidget *parent) { return CWorkbookSaver(xls).Run(parent); }

// Scales, floors and scales back. For 0.29 at 2 places the product 28.999999999999996 is first
// taken as 29, giving 0.29 instead of 0.28. The floor goes towards minus infinity, so -1.234 at 2
// places becomes -1.24.
double CSpreadsheetExport::TruncateToPrecision(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    double s = x * scale;
    // 29 x 0.01 x 100 is 28.999999999999996: a product this close to a whole number is it.
    const double nearest = std::round(s);
    // The tolerance is relative for products above 1 and a fixed 1e-9 below, because the error of
    // a product grows with its size.
    if (std::fabs(s - nearest) <= 1e-9 * std::max(1.0, std::fabs(s)))
        s = nearest;
    double y = std::floor(s) / scale;
    if (std::fabs(y) <= 9.2233720368547758e18)
        y = double(RoundToInt64(y * scale)) / scale;
    return y;
}

double CSpreadsheetExport::RoundToPrecision(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double s = x * scale;
    // Such a product would not fit a 64-bit integer, so the value goes back unrounded.
    if (std::fabs(s) > 9.2e18)
        return x;
    return double(RoundToInt64(s)) / scale;
}

// One call does one piece of work: phases 0 and 3 write their sheet whole, phase 1 only a slice of
// its rows.
void CSpreadsheetExport::RunStep(ExportJobType &job)
{
    switch (job.phase) {
    case 0:
        ExportParametersSheet(job);
        NextExportPhase(&job);
        break;
    case 1: {
        job.done += ExportTrendRows(job);
        // Without a session or channels ExportTrendRows writes nothing and leaves currentPoint
        // where it is, so the point test alone would keep this phase going forever.
        if (job.currentPoint > job.lastPoint || !job.session || !job.session->GetSessionData()
            || job.session->GetSessionData()->Channels.empty())
            NextExportPhase(&job);
        break;
    }
    case 3:
        ExportWaveformSheet(job);
        NextExportPhase(&job);
        break;
    // A phase number with no sheet of its own, such as 2, is passed over.
    default:
        NextExportPhase(&job);
        break;
    }
}

// Without a session the sheet still exists, with its title alone. The result is 0 in both cases,
// as this sheet has no points to report.
int CSpreadsheetExport::ExportParametersSheet(ExportJobType &job)
{
    CRecSession *session = job.session;
    QString name = Res(Str::k2200_Configuracion);
    // The number keeps the sheets of several sessions apart within one workbook.
    if (m_multi)
        name += QStringLiteral(" %1").arg(job.runningNumber);
    m_xls.AddSheet(name, 0, 0);
    const QString title = Res(m_edition == 2 ? Str::k3005_TessaroIITransfer : Str::k307_PanelControlTessaro);
    AddCell(QString::asprintf(title.toUtf8().constData(), Res(Str::k308_1050009).toUtf8().constData()));
    m_xls.NewRow(2);
    if (!session)
        return 0;

    std::vector<SessionParamsRow> rows;
    session->GetSessionParamsRows(rows);
    const CChannelInfo *first = session->GetSessionData() && !session->GetSessionData()->Channels.empty()
                                    ? &session->GetSessionData()->Channels.front().Series
                                    : nullptr;
    // Rows 2 to 6 are replaced by position with the start, end and length of the exported period,
    // read from the first channel. The labels aren't checked, so a change in the order of
    // GetSessionParamsRows must be followed here.
    if (first && rows.size() >= 7) {
        std::int64_t s0 = 0, s1 = 0;
        int ms0 = 0, ms1 = 0;
        PointTime(*first, job.firstPoint, s0, ms0);
        PointTime(*first, job.lastPoint, s1, ms1);
        rows[2].Value = FormatDateText(s0);
        rows[3].Value = FormatTimeText(s0, ms0 / 1000.0, 3);
        rows[4].Value = FormatDateText(s1);
        rows[5].Value = FormatTimeText(s1, ms1 / 1000.0, 3);
        // The millisecond difference may be negative: from 10 s 900 ms to 12 s 100 ms it is 2 -
        // 0.8 = 1.2 s.
        rows[6].Value = FormatDurationSeconds(double(s1 - s0) + (ms1 - ms0) / 1000.0);
    }
    for (const SessionParamsRow &row : rows) {
        AddCell(row.GetText());
        AddCell(row.Value);
        m_xls.NewRow(1);
    }
    m_xls.NewRow(1);

    const CSessionHeader &h = session->Header();
    // Label 0 still gives an empty cell, which keeps the second address line in the value column.
    const auto line = [this](unsigned label, const QString &value) {
        AddCell(label ? Res(label) : QString());
        AddCell(value);
        m_xls.NewRow(1);
    };
    AddCell(Res(Str::k374_InformacionesCentro));
    m_xls.NewRow(1);
    line(Str::k642_Nombre, h.SiteName);
    line(Str::k448_Contacto, h.ContactName);
    line(Str::k444_Direccion, h.SiteAddress1);
    line(0, h.SiteAddress2);
    line(Str::k470_Estado, h.SiteState);
    line(Str::k471_Ciudad, h.SiteCity);
    line(Str::k472_CP, h.SiteZipCode);
    line(Str::k447_Mail, h.SiteEMailAddress);
    line(Str::k446_Fax, h.SiteFaxNumber);
    line(Str::k445_Telefono, h.SitePhoneNumber);
    line(Str::k375_Comentarios, h.Comments);
    m_xls.NewRow(1);
    AddCell(Res(Str::k373_InformacionesOperador));
    m_xls.NewRow(1);
    line(Str::k443_Empresa, h.CompanyName);
    line(Str::k340_Operador, h.OperatorName);
    line(Str::k444_Direccion, h.OperatorAddress1);
    line(0, h.OperatorAddress2);
    line(Str::k470_Estado, h.OperatorState);
    line(Str::k471_Ciudad, h.OperatorCity);
    line(Str::k472_CP, h.OperatorZipCode);
    line(Str::k447_Mail, h.OperatorEMailAddress);
    line(Str::k446_Fax, h.OperatorFaxNumber);
    line(Str::k445_Telefono, h.OperatorPhoneNumber);
    return 0;
}

// Writes two rows, titles and then units. Their columns must match what ExportTrendRows adds per
// point: date, time, then one or three cells per channel.
void CSpreadsheetExport::AddTrendSheetHeader(ExportJobType &job, const QString &baseName)
{
    const QString name = m_multi ? QStringLiteral("%1 %2").arg(baseName).arg(job.runningNumber) : baseName;
    m_xls.AddSheet(name, 3, 2);
    CInstConfig *config = job.session ? job.session->GetConfig() : nullptr;
    const bool minMax = config && config->MinMaxRecording;
    AddCell(Res(Str::k700_Fecha));
    AddCell(Res(Str::k701_Hora));
    // Without a configuration only the date and time headings remain.
    const int n = config ? config->CountEnabledChannels() : 0;
    for (int k = 0; k < n; ++k) {
        const int ch = config->GetEnabledChannel(k);
        const QString title = ChannelTitle(GetChannelDefLabel(config->GetChannelDefIndex(ch)));
        // The order average, minimum, maximum is the one in which the rows add v[0], v[2] and
        // v[1].
        if (minMax) {
            AddCell(title + u' ' + Res(Str::k607_AVG));
            AddCell(title + u' ' + Res(Str::k608_MIN));
            AddCell(title + u' ' + Res(Str::k609_MAX));
        } else {
            AddCell(title);
        }
    }
    DerivedQuantityType derived{};
    const bool hasDerived = DerivedQuantity(config, derived);
    if (hasDerived)
        AddCell(ChannelTitle(QString::fromUtf16(derived.label)));
    m_xls.NewRow(1);

    // Placeholders under date and time, so that the units start below the first channel.
    AddCell(QStringLiteral(" "));
    AddCell(QStringLiteral(" "));
    for (int k = 0; k < n; ++k) {
        const QString unit = config->GetChannelUnit(config->GetEnabledChannel(k), false);
        for (int r = 0; r < (minMax ? 3 : 1); ++r)
            AddCell(unit);
    }
    if (hasDerived)
        AddCell(u'"' + QString::fromUtf16(derived.unit) + u'"');
    m_xls.NewRow(1);
}

// Writes one slice of rows, starting at job.currentPoint, and returns how many. Channels are all
// read at the same point index, and the row's date and time come from the first of them.
int CSpreadsheetExport::ExportTrendRows(ExportJobType &job)
{
    CRecSession *session = job.session;
    const ConfigStat *stat = session ? session->GetSessionData() : nullptr;
    if (!stat || stat->Channels.empty())
        return 0;
    CInstConfig *config = session->GetConfig();
    const bool minMax = config && config->MinMaxRecording;
    // Only the first slice adds the sheet. That works because currentPoint starts at firstPoint
    // and has moved past it by the next call.
    if (job.currentPoint == job.firstPoint) {
        AddTrendSheetHeader(job, Res(Str::k295_Medidas));
        m_xls.NewRow(1);
    }
    const CChannelInfo &first = stat->Channels.front().Series;
    const QString outOfRange = Res(Str::k611_FueraRango);
    // What every row asks of each channel, once per call; the precision when first needed.
    struct Column
    {
        const CChannelInfo *series;
        int lo, hi;
        std::optional<int> precision;
        double multiplier;
    };
    std::vector<Column> columns;
    columns.reserve(stat->Channels.size());
    for (const ChannelDataType &channel : stat->Channels) {
        const CChannelInfo &series = channel.Series;
        // The two limits may come in either order, so they are sorted once here for the range test
        // in each row.
        columns.push_back({&series, std::min(series.GetLowerLimit(), series.GetUpperLimit()),
                           std::max(series.GetLowerLimit(), series.GetUpperLimit()), std::nullopt,
                           series.GetSampleMultiplier()});
    }
    int written = 0;
    for (int e = job.currentPoint; e <= job.lastPoint; ++e) {
        std::int64_t seconds = 0;
        int ms = 0;
        PointTime(first, e, seconds, ms);
        AddCell(FormatDateText(seconds));
        // Nearly every row's time is a text of its own: it stays out of the shared strings.
        m_xls.AddInlineStringCell(ms != 0 ? FormatTimeText(seconds, ms / 1000.0, 3) : FormatTimeText(seconds, 0.0, 0));
        for (Column &c : columns) {
            const sMINMAXAVG v = c.series->GetValue(e);
            // Both limits are excluded: with 0 and 4095, the values 1 and 4094 are numbers while 0
            // and 4095 show the text. Only v[0] is tested, and it decides for the minimum and
            // maximum as well.
            if (v[0] > c.lo && v[0] < c.hi) {
                if (!c.precision)
                    c.precision = config ? config->GetChannelPrecision(c.series->GetChannelNumber())
                                         : c.series->GetPrecisionExp();
                const int p = *c.precision;
                const double m = c.multiplier;
                m_xls.AddNumberCell(TruncateToPrecision(double(v[0]) * m, p));
                if (minMax) {
                    m_xls.AddNumberCell(TruncateToPrecision(double(v[2]) * m, p));
                    m_xls.AddNumberCell(TruncateToPrecision(double(v[1]) * m, p));
                }
            } else {
                // The text fills as many cells as the numbers would, or the following channels
                // would slip to the left.
                for (int r = 0; r < (minMax ? 3 : 1); ++r)
                    AddCell(outOfRange);
            }
        }
        m_xls.NewRow(1);
        ++written;
        // Moved on before the break, so the next call starts with the row after this one. After
        // the last row it is lastPoint + 1, which ends the phase in RunStep.
        job.currentPoint = e + 1;
        // Slices end at multiples of 1000 in the point index, not after 1000 rows: from point 500
        // the first call writes 500 to 1000, the next 1001 to 2000. Without the test on
        // firstPoint, a period starting at 0 would give a first slice of one row.
        if (e != job.firstPoint && e % kRowsPerCall == 0)
            break;
    }
    return written;
}

// All captures go below each other on one sheet in a single call; no sheet is added when there are
// none.
int CSpreadsheetExport::ExportWaveformSheet(ExportJobType &job)
{
    m_xls.NewRow(1);
    CRecSession *session = job.session;
    if (!session || session->GetWaveforms().empty())
        return 0;
    const auto &captures = session->GetWaveforms();
    // The columns are those of the captures themselves, so the header names what lies below.
    int columns = 0;
    for (const auto &capture : captures)
        columns = std::max(columns, capture->GetChannelCount());
    // The first capture that has channel k supplies its name and unit. With captures of 2 and 4
    // channels, columns 0 and 1 are named by the first, 2 and 3 by the second.
    const auto source = [&](int k) -> const CWaveformData * {
        for (const auto &capture : captures) {
            if (k < capture->GetChannelCount())
                return capture.get();
        }
        return nullptr;
    };
    m_xls.AddSheet(Res(Str::k362_DatosFormaOnda), 0, 0);
    AddCell(Res(Str::k700_Fecha));
    AddCell(Res(Str::k701_Hora));
    const ConfigStat *stat = session->GetSessionData();
    for (int k = 0; k < columns; ++k) {
        QString name = source(k) ? source(k)->GetChannelName(k) : QString();
        // A capture without a name for the channel borrows the one of the session's channel at the
        // same index.
        if (name.isEmpty() && stat && k < int(stat->Channels.size()))
            name = stat->Channels[size_t(k)].Name;
        AddCell(ChannelTitle(name));
    }
    m_xls.NewRow(1);
    AddCell(QString());
    AddCell(QString());
    for (int k = 0; k < columns; ++k)
        AddCell(source(k) ? source(k)->GetChannelUnit(k) : QString());
    m_xls.NewRow(1);

    int number = 0;
    for (const auto &capture : captures) {
        AddCell(Res(Str::k357_FormaOnda) + QStringLiteral(" %1").arg(++number));
        m_xls.NewRow(1);
        const int samples = capture->GetSamplesPerChannel();
        const int channels = capture->GetChannelCount();
        const std::int64_t at = capture->m_tCapture.GetTime();
        const QString date = FormatDateText(at);
        const QString time = FormatTimeText(at, 0.0, 0);
        for (int k = 0; k < samples; ++k) {
            AddCell(date);
            // The first row shows the capture time, later ones an offset from it. N samples span N
            // - 1 intervals: 5 samples over 0.02 s are 0.005 s apart, so the last stands at the
            // full duration.
            if (k == 0)
                AddCell(time);
            else
                m_xls.AddInlineStringCell(FormatLocaleText("%s + %0.6f", time.toUtf8().constData(),
                                                           capture->GetDuration() / double(std::max(1, samples - 1)) * k));
            for (int l = 0; l < channels; ++l) {
                // Samples are stored channel after channel: with 100 per channel, sample 5 of
                // channel 2 is at 205. A missing sample or scale gives 0 and missing decimals give
                // 1, so the row keeps its width.
                const size_t index = size_t(l) * size_t(samples) + size_t(k);
                const double raw = index < capture->m_samples.size() ? capture->m_samples[index] : 0;
                const double scale = size_t(l) < capture->m_scales.size() ? capture->m_scales[size_t(l)] : 0.0;
                const int d = size_t(l) < capture->m_decimals.size() ? capture->m_decimals[size_t(l)] : 1;
                m_xls.AddNumberCell(RoundToPrecision(raw * scale, d));
            }
            m_xls.NewRow(1);
        }
        m_xls.NewRow(1);
    }
    return 0;
}

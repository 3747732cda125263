#pragma once
// The session parameters sheet: names, exception limits, operator and site texts and the
// report settings of one open session. It has no Apply button.

#include "data/SessionHeader.h"
#include "report/ui/PropPageExceptionLevels.h"
#include "util/CTime.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class CChannelInfo;
class CRecSession;
class CTsxDoc;
class COptionsAndParamsPropSheet;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimeEdit;

class CPropPageSessionParams : public QWidget
{
    Q_OBJECT
public:
    enum : int { IDD = 318, IDC_INSTRUMENT = 1009, IDC_LOCATION = 1010, IDC_SESSION = 1011 };
    static constexpr int kMaxInstrumentName = 39, kMaxLocation = 39, kMaxSessionName = 63;

    explicit CPropPageSessionParams(QWidget *parent = nullptr);

    QString m_strInstrumentName;
    QString m_strLocation;
    QString m_strSessionName;
    bool m_modified = false;

    void DoDataExchange(bool save);
    QLineEdit *InstrumentEdit() const { return m_instrument; }
    QLineEdit *LocationEdit() const { return m_location; }
    QLineEdit *SessionEdit() const { return m_session; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_instrument;
    QLineEdit *m_location;
    QLineEdit *m_session;
    bool m_loading = false;
    bool m_loaded = false;   // the edits show the names: only then are they read back
};

// The operator and site pages show the working header's texts read-only; "Edición" runs the
// address-book dialog and shows what it saved.
class CPropPageAddress : public QWidget
{
    Q_OBJECT
public:
    CTsxDoc *m_pDoc = nullptr;
    COptionsAndParamsPropSheet *m_pSheet = nullptr;

    void OnActivate();
    void OnEdit();
    QLineEdit *Edit(int id) const;
    QPushButton *EditButton() const { return m_editButton; }

protected:
    struct Field
    {
        int id;
        const char *label;
        QString CSessionHeader::*member;
    };
    CPropPageAddress(const QString &title, const std::vector<Field> &fields, QWidget *parent);
    void showEvent(QShowEvent *event) override;

private:
    std::vector<Field> m_fields;
    std::vector<QLineEdit *> m_edits;
    QPlainTextEdit *m_comments = nullptr;
    QPushButton *m_editButton;
};

class CPropPageOperator : public CPropPageAddress
{
    Q_OBJECT
public:
    enum : int { IDD = 367, HelpContext = 131390 };
    explicit CPropPageOperator(QWidget *parent = nullptr);
};

class CPropPageSite : public CPropPageAddress
{
    Q_OBJECT
public:
    enum : int { IDD = 368, IDC_COMMENTS = 1068, HelpContext = 131390 };
    explicit CPropPageSite(QWidget *parent = nullptr);
};

class CPropPageReport : public QWidget
{
    Q_OBJECT
public:
    enum : int { IDD = 370, HelpContext = 131442 };
    static constexpr int kRowsPerPage = 44;

    explicit CPropPageReport(QWidget *parent = nullptr);

    void LoadFromSession(CRecSession *session);
    void OnInitDialog();
    void OnPeriodStartChanged(CTime start);
    void OnPeriodEndChanged(CTime end);
    void OnWholeDuration();
    void OnBrowse();
    // Writes the flags, the picture path and the report range into the session.
    void OnOK(CTsxDoc *doc);

    static int PageCount(int measurements) { return (measurements + kRowsPerPage - 1) / kRowsPerPage; }
    // The measures of the period from point first to point last of the series, both counted.
    static int MeasurementCount(const CChannelInfo *series, int first, int last);
    // The pickers show a point's time in whole seconds (its fraction cut). A picked start is the
    // first point shown at or after it, a picked end the last point shown at or before it, so
    // the second a picker shows gives back the point it shows. Clamped to the series' points.
    static int PointShownFrom(const CChannelInfo &series, CTime start);
    static int PointShownUntil(const CChannelInfo &series, CTime end);

    CRecSession *m_pSession = nullptr;
    CTime m_SessionStart, m_SessionEnd;
    CTime m_PeriodStart, m_PeriodEnd;
    bool m_bIncludeSession = false;
    bool m_bIncludeTable = false;
    bool m_bIncludePicture = false;
    QString m_strEstimate;
    QString m_strPicturePath;
    int m_nMeasurements = 0;
    int m_nPages = 0;
    bool m_modified = false;
    bool m_initialised = false;
    // The report range as read, and whether the user moved each end: an end not moved is
    // written back as it was read.
    int m_firstPoint = 0, m_lastPoint = 0;
    bool m_startMoved = false, m_endMoved = false;

    // The file dialog of "Examinar"; tests answer it.
    std::function<QString()> m_browse;

    QCheckBox *IncludeSessionCheck() const { return m_includeSession; }
    QCheckBox *IncludeTableCheck() const { return m_includeTable; }
    QCheckBox *IncludePictureCheck() const { return m_includePicture; }
    QLineEdit *PictureEdit() const { return m_picture; }
    QTimeEdit *StartTimeEdit() const { return m_startTime; }
    QTimeEdit *EndTimeEdit() const { return m_endTime; }
    QLabel *EstimateLabel() const { return m_estimate; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void RecomputeEstimate();
    int StartPoint() const;
    int EndPoint() const;
    void ShowPeriod();
    void ReadControls();
    CTime PickedTime(QDateEdit *date, QTimeEdit *time) const;

    QDateEdit *m_startDate;
    QTimeEdit *m_startTime;
    QDateEdit *m_endDate;
    QTimeEdit *m_endTime;
    QCheckBox *m_includeSession;
    QCheckBox *m_includeTable;
    QCheckBox *m_includePicture;
    QLabel *m_estimate;
    QLineEdit *m_picture;
    bool m_showing = false;
};

class COptionsAndParamsPropSheet : public QDialog
{
    Q_OBJECT
public:
    // The working header starts with the texts of "SessionProperties".
    explicit COptionsAndParamsPropSheet(QWidget *parent = nullptr);

    void AddSessionPage();
    void AddExceptionLevelsPage(const QStringList &units);
    // The operator, site and report pages.
    void AddAddressAndReportPages(CTsxDoc *doc);

    int DoModal();
    int PageCount() const;
    QTabWidget *Tabs() const { return m_tabs; }

    CSessionHeader m_header;
    CPropPageSessionParams m_sessionPage;
    CPropPageExceptionLevels m_exceptionPage;
    CPropPageOperator m_operatorPage;
    CPropPageSite m_sitePage;
    CPropPageReport m_reportPage;

    // Runs the pages' OK and accepts.
    void OnOK();

private:
    QTabWidget *m_tabs;
    CTsxDoc *m_pDoc = nullptr;
    bool m_hasSession = false, m_hasException = false, m_hasReport = false;
};

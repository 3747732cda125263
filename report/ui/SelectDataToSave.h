#pragma once
// Dialog 335 "Selección de los datos para exportar": the exported period of one session, the
// report template and, for a Word report, the measurement table and a picture. Nothing is
// stored in the session before every check that can keep the dialog open has passed.

// Qt first: moc parses the standard headers behind ours only after its own.
#include <QDialog>
#include "report/ui/ExportJob.h"
#include "util/CTime.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class CTsxDoc;
class CRecSession;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;

class CSelectDataToSave : public QDialog
{
    Q_OBJECT
public:
    enum Mode : int { kModeWord = 0, kModeSpreadsheet = 1, kModeSuite = 2 };
    enum : int {
        IDD = 335,
        IDC_LIMIT_TEXT = 1078,
        IDC_TOTAL_TEXT = 1079,
        IDC_EXPORT_TEXT = 1080,
        IDC_ADDRESS_BOOK = 1093,
        IDC_EXCEPTION_LEVELS = 1094,
        IDC_BROWSE_PICTURE = 1273,
        IDC_PICTURE_PATH = 1274,
        IDC_INCLUDE_PICTURE = 1072,
        IDC_INCLUDE_TABLE = 1322,
        IDC_TEMPLATE_LIST = 1246,
        IDC_TEMPLATE_GROUP = 1324,
        IDC_WORD_GROUP = 1323,
        IDC_PICTURE_LABEL = 1325,
        IDC_START_DATE = 2303,
        IDC_START_TIME = 2304,
        IDC_END_DATE = 2305,
        IDC_END_TIME = 2306,
        IDC_WHOLE_DURATION = 2307,
    };
    // Help contexts by mode.
    static int HelpContext(int mode);

    // Sets both phase flags of the job; start and end from the session's stored report range,
    // the include flags and picture path from the session.
    CSelectDataToSave(int mode, CTime firstTime, CTime lastTime, ExportJobType *job, QWidget *parent,
                      CTsxDoc *document);
    ~CSelectDataToSave() override;

    // Runs the dialog: IDOK (1) or IDCANCEL (2).
    int DoModal();

    virtual CTime GetEndTime() const { return m_end; }
    std::int64_t GetSpan() const { return (m_end - m_start).GetTotalSeconds(); }
    // Recomputes the limit, total and export texts.
    virtual void ShowDuration();
    void FillTemplateList(const QString &folder);

    // Picker clamps after a change of the start or the end.
    void KeepEndAfterStart();
    void KeepStartBeforeEnd();
    void OnWholeDuration();
    // The start or end as the pickers would set it, then the clamp and the texts.
    void SetStart(CTime t);
    void SetEnd(CTime t);

    // What OK stored (valid after IDOK): the chosen template's file name.
    const QString &GetTemplate() const { return m_template; }
    const QString &GetTemplateFolder() const { return m_templateFolder; }
    const QStringList &GetTemplateNames() const { return m_templateNames; }
    CTime GetStart() const { return m_start; }
    bool IsOverLimit() const { return m_overLimit != 0; }
    unsigned GetHoursLimit() const { return m_hoursLimit; }
    const QString &LimitText() const { return m_limitText; }
    const QString &TotalText() const { return m_totalText; }
    const QString &ExportText() const { return m_exportText; }

    // Button 1094 edits the session's exception limits through this (the session parameters
    // sheet); without one the button does nothing.
    void SetExceptionLimitsEditor(std::function<void(CRecSession *)> editor) { m_editExceptionLimits = std::move(editor); }
    // The picture file dialog; tests answer it.
    virtual QString RunPictureDialog(const QString &filter);

    // OK's steps (also behind the OK button); false keeps the dialog open.
    bool OnOK();

    // Controls, for tests and the screenshot tool.
    QDateEdit *StartDate() const { return m_startDate; }
    QTimeEdit *StartTimeEdit() const { return m_startTime; }
    QDateEdit *EndDate() const { return m_endDate; }
    QTimeEdit *EndTimeEdit() const { return m_endTime; }
    QListWidget *TemplateList() const { return m_list; }
    QCheckBox *IncludePicture() const { return m_includePictureBox; }
    QCheckBox *IncludeTable() const { return m_includeTableBox; }
    QLineEdit *PicturePath() const { return m_picturePathEdit; }
    QLabel *LimitLabel() const { return m_limitLabel; }
    QPushButton *ExceptionLevelsButton() const { return m_exceptionButton; }
    QPushButton *AcceptButton() const { return m_ok; }
    QPushButton *CancelButton() const { return m_cancel; }

protected:
    bool event(QEvent *e) override;

private:
    void OnInitDialog();
    void ReadControls();
    void WriteControls();
    void OnPickerChanged(int id);
    void OnEditSession();
    void OnSessionParameters();
    void OnBrowsePicture();
    void EstimateSize(std::int64_t limit);
    int FirstChannelPoints() const;

    int m_mode = kModeSuite;
    ExportJobType *m_job = nullptr;
    CTsxDoc *m_document = nullptr;
    CTime m_firstTime;
    CTime m_lastTime;
    CTime m_start;
    CTime m_end;
    std::uint8_t m_accepted = 0;
    unsigned m_hoursLimit = 0;
    std::uint8_t m_overLimit = 0;
    QString m_limitText;
    QString m_totalText;
    QString m_exportText;
    int m_includeTable = 0;
    int m_includePicture = 0;
    QString m_picturePath;
    QString m_templateFolder;
    QString m_template;
    QStringList m_templateNames;
    bool m_initialised = false;
    bool m_updating = false;
    std::function<void(CRecSession *)> m_editExceptionLimits;

    QDateEdit *m_startDate = nullptr;
    QTimeEdit *m_startTime = nullptr;
    QDateEdit *m_endDate = nullptr;
    QTimeEdit *m_endTime = nullptr;
    QLabel *m_limitLabel = nullptr;
    QLabel *m_totalLabel = nullptr;
    QLabel *m_exportLabel = nullptr;
    QPushButton *m_addressButton = nullptr;
    QPushButton *m_exceptionButton = nullptr;
    QPushButton *m_wholeButton = nullptr;
    QPushButton *m_browseButton = nullptr;
    QCheckBox *m_includeTableBox = nullptr;
    QCheckBox *m_includePictureBox = nullptr;
    QLineEdit *m_picturePathEdit = nullptr;
    QLabel *m_pictureLabel = nullptr;
    QListWidget *m_list = nullptr;
    QGroupBox *m_templateGroup = nullptr;
    QGroupBox *m_wordGroup = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

#pragma once
// The progress dialog of the Word report: for each session of the job it builds the texts,
// tables and pictures and has the template filled, one document per session. The job runs on
// a worker thread; the UI thread only shows its progress and passes Cancel on.

#include "report/Docx.h"
#include "util/FilePaths.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

class CRecSession;
class QProgressBar;
class QTimer;

class CSaveDocx : public QDialog
{
    Q_OBJECT
public:
    enum : int { IDD = 350, IDC_PROGRESS = 1064, TimerId = 350, TimerPeriod = 500 };
    static constexpr int kMaxTableChannels = 12;
    static constexpr int kGraphWidth = 1900;
    static constexpr int kUserPictureWidth = 400;

    explicit CSaveDocx(QWidget *parent = nullptr);
    ~CSaveDocx() override;

    QString m_strTemplatePath;
    QString m_strOutputPath;
    std::vector<CRecSession *> m_sessions;

    // IDOK when every document was written, IDCANCEL when the user stopped the job, IDABORT
    // when a document could not be written (Failures() names them), cancelled or not. The
    // documents written whole take their names only once the worker has stopped, and only
    // when nothing was cancelled; until then, and for good after a cancel, a file of that name
    // stays as it was.
    int DoModal();
    // The whole job; the dialog runs it on its worker thread. Each document is written beside
    // its target and waits there for the dialog's end. False when a document failed.
    virtual bool RunJob();

    void ClearLists();
    void AddText(const QString &key, const QString &value);
    void AddSessionTexts(CRecSession *session);
    void AddPeriodTexts(CRecSession *session);
    void AddChannelLabels(CRecSession *session);
    void AddChannelInfoTable(CRecSession *session);
    void AddMeasurementTable(CRecSession *session);
    void AddPictures(CRecSession *session);

    // The report period of a session: 0 and 0 stand for the first and the last point.
    static void ReportPeriod(const CRecSession *session, int &first, int &last);
    // Percent of the progress bar before row p of a period.
    static int ProgressPercent(int p, int first, int last);
    // The document path of each session of a job (empty for a session without decoded data).
    static QStringList DocumentPaths(const QString &outputPath, const std::vector<CRecSession *> &sessions,
                                     QString *folder = nullptr);

    DOCX &Docx() { return m_docx; }
    QProgressBar *Progress() const { return m_progress; }
    const QStringList &Written() const { return m_written; }
    const QStringList &Failures() const { return m_failures; }
    // What the user is told of the failed documents: why a template could not be used, or
    // that a document could not be written.
    QString FailureText() const;
    bool Done() const { return m_done; }
    bool CancelRequested() const { return m_cancelled.load(); }

    // Cancel: a job in progress stops within milliseconds, whatever stage its fill is in.
    void reject() override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void SetProgress(int percent);
    void StartWorker();
    void OnWorkerFinished();
    // On the UI thread after the job: the written documents take their names, or all go.
    void Finish();

    DOCX m_docx;
    QProgressBar *m_progress;
    class QPushButton *m_cancel;
    int m_timer = 0;
    int m_poll = 0;
    bool m_done = false;
    std::atomic<bool> m_cancelled {false};
    std::atomic<int> m_percent {0};
    bool m_started = false;
    std::thread m_worker;
    QStringList m_written;
    QStringList m_failures;
    QStringList m_failureTexts;
    // Documents written whole, waiting beside their targets; the job folder when it made one.
    std::vector<CFileReplacement> m_pending;
    QString m_madeFolder;
};

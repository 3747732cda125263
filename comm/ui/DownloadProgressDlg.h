#pragma once
// "Indexación del archivo": the bar the memory decoder moves while it works.

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class CDownloadProgressDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 349;
    static constexpr int kHelpContext = 0x20000 + kDialogId;

    explicit CDownloadProgressDlg(QWidget *parent = nullptr);
    ~CDownloadProgressDlg() override;

    // Position 0..100; the caption follows it.
    void SetProgress(int percent);
    void SetRange(int low, int high);
    QProgressBar *ProgressBar() const { return m_progress; }
    QString CaptionText() const { return m_caption; }

    // The decoder's work: it reports its position (0..100) through progress, from its own thread.
    using Work = std::function<int(const std::function<void(int percent)> &progress)>;
    // Runs work on a worker thread, the window shown; each position reaches the bar through a
    // queued signal, and done gets work's result on the UI thread, which never waits for it.
    // False (nothing started) while a run is under way.
    bool RunInBackground(Work work, std::function<void(int result)> done);
    bool IsRunning() const { return m_running; }

signals:
    // Each position the worker reported, on the UI thread; the bar follows it.
    void ProgressReported(int percent);

private:
    void SetCaption(double percent);

    QLabel *m_line = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_caption;
    bool m_running = false;
};

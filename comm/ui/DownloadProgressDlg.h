#pragma once
// "Indexación del archivo": the bar the memory decoder moves while it works.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class CDownloadProgressDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 349;

    explicit CDownloadProgressDlg(QWidget *parent = nullptr);
    ~CDownloadProgressDlg() override;

    // Position 0..100; the caption follows it.
    void SetProgress(int percent);
    void SetRange(int low, int high);
    QProgressBar *ProgressBar() const { return m_progress; }
    QString CaptionText() const { return m_caption; }

private:
    void SetCaption(double percent);

    QLabel *m_line = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_caption;
};

#include "comm/ui/InstOpsDlg.h"
#include "comm/ui/InstOpsBonding.h"

#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QLabel>

#include <algorithm>
#include <QVBoxLayout>

CInstOpsDlg::CInstOpsDlg(QWidget *parent) : QDialog(parent)
{
    InstallHelpKey(this, 0x20000 + 339);
    setObjectName(QStringLiteral("InstOpsDlg%1").arg(kDialogId));
    setWindowTitle(QStringLiteral("Tessaro® II Transfer"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    m_StatusLabel = new QLabel(this);
    m_StatusLabel->setObjectName(QString::number(kStatusControlId));
    m_StatusLabel->setMinimumWidth(320);
    m_BlankLabel = new QLabel(this);
    m_BlankLabel->setObjectName(QString::number(kBlankControlId));
    layout->addWidget(m_StatusLabel);
    layout->addWidget(m_BlankLabel);

    m_Timer.setInterval(CInstOpsSteps::kTimerPeriod);
    m_Timer.setTimerType(Qt::PreciseTimer);
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_Resume.setSingleShot(true);
    m_Resume.setTimerType(Qt::PreciseTimer);
    connect(&m_Resume, &QTimer::timeout, this, [this] {
        if (m_Timer.isActive())
            OnTimer();
    });
    m_Steps.SetWindow(this);
}

CInstOpsDlg::~CInstOpsDlg()
{
    m_Timer.stop();
    m_Resume.stop();
    m_Watch.Follow(nullptr);
    m_Steps.SetWindow(nullptr);
}

void CInstOpsDlg::SetProtocol(CInstCommBase *comm)
{
    if (comm && (!m_Protocol || &m_Protocol->Comm() != comm))
        m_Protocol = std::make_unique<CCommOpsProtocol>(*comm);
    else if (!comm)
        m_Protocol.reset();
    m_Steps.SetProtocol(m_Protocol.get());
}

void CInstOpsDlg::ShowStatusText(const QString &text) { m_StatusLabel->setText(text); }

void CInstOpsDlg::StopTimer()
{
    m_Timer.stop();
    m_Resume.stop();
    m_Watch.Follow(nullptr);
}

void CInstOpsDlg::ResumeAfter(int ms)
{
    // Only while the run's timer goes; its period tick carries on should this one be missed.
    if (m_Timer.isActive())
        m_Resume.start(std::max(1, ms));
}

void CInstOpsDlg::OnTimer()
{
    m_Steps.OnTimer();
    // A pause ended by a period tick needs no tick of its own any more.
    if (m_Steps.PauseLeftMs() < 0)
        m_Resume.stop();
    FollowLink();
}

void CInstOpsDlg::OnDataReady()
{
    m_Steps.OnDataReady();
    FollowLink();
}

void CInstOpsDlg::FollowLink()
{
    m_Watch.Follow(m_Timer.isActive() && m_Protocol && m_Steps.WantsArrivals() ? &m_Protocol->Comm() : nullptr);
}

void CInstOpsDlg::EndRun(int result)
{
    m_Ended = true;
    m_EndResult = result;
    done(result);
}

void CInstOpsDlg::reject()
{
    // An erase under way cannot be stopped half way (the steps say no then); a stuck one can.
    m_Steps.Cancel();
}

void CInstOpsDlg::OnInitDialog()
{
    if (m_Steps.m_TitleId > 0)
        setWindowTitle(LoadResString(unsigned(m_Steps.m_TitleId)));
    ShowStatusText(m_Steps.m_StatusText);
}

int CInstOpsDlg::DoModal()
{
    m_Ended = false;
    m_EndResult = 0;
    OnInitDialog();
    m_Timer.start();
    int result = 0;
    if (m_Driver) {
        m_Driver(*this);
        result = m_Ended ? m_EndResult : IDCANCEL;
    } else {
        result = exec();
        if (m_Ended)
            result = m_EndResult;
    }
    m_Timer.stop();
    m_Resume.stop();
    return result;
}

int CInstOpsDlg::RunOperation(CInstCommBase &comm, const OperationRequest &request)
{
    SetProtocol(&comm);
    m_Steps.m_TitleId = -1;
    switch (request.Operation) {
    case opWriteRegisters: {
        if (request.Values.empty())
            return IDCANCEL;
        m_Steps.StartWriteRegisters(request.Values.data(), int(request.Values.size()), request.Address);
        break;
    }
    case opConfigure:
        m_Steps.PrepareConfigure(false);
        break;
    case opConnect:
        m_Steps.StartConnect();
        break;
    case opReadMemory:
        m_Steps.PrepareReadMemory(false);
        break;
    case opEraseProgress:
        m_Steps.PrepareEraseProgress(uint16_t(request.Units), false);
        break;
    case opWaitIdle:
        m_Steps.PrepareWaitIdle();
        break;
    case opBluetoothLink:
        // Without the Bluetooth set-up's step the link cannot come up.
        if (!m_HasBondingStep)
            return IDCANCEL;
        m_Steps.m_Operation = opBluetoothLink;
        m_Steps.m_Step = request.FirstStep;
        std::copy(request.BtAddress.begin(), request.BtAddress.end(), m_Steps.m_BtAddress);
        m_Steps.m_Retries = 0;
        m_Steps.m_SecondCode = 0;
        // A dialog may bring up more than one link: each run starts its set-up afresh.
        ++m_Steps.m_LinkRun;
        m_Steps.RestartClock();
        break;
    default:
        return IDCANCEL;
    }
    if (!request.StatusText.isEmpty())
        m_Steps.SetStatusText(request.StatusText);
    return DoModal();
}

int CInstOpsDlgHost::RunOperation(CInstCommBase &comm, const OperationRequest &request)
{
    CInstOpsDlg dlg(m_Parent);
    if (m_Clock)
        dlg.SetClock(m_Clock);
    if (m_BondingStep)
        dlg.SetBondingStep([this, &dlg] { m_BondingStep(dlg); });
    else
        dlg.SetBondingStep([&dlg] { InstOpsBondingStep(dlg); });
    return dlg.RunOperation(comm, request);
}

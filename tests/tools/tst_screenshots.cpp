// The screenshot tool as a user runs it: every dialog and page comes out as a PNG, and no
// visible label, button or list column of any of them cuts its text.

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

TEST(ScreenshotToolTest, WritesEveryPageAndNoTextIsCut)
{
#ifndef TSR_SCREENSHOTS_TOOL
    GTEST_SKIP() << "the screenshot tool is not part of this build";
#else
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(TSR_SCREENSHOTS_TOOL), {out.path()});
    ASSERT_TRUE(tool.waitForStarted(10000));
    ASSERT_TRUE(tool.waitForFinished(240000)) << "the tool did not end";
    const QString printed = QString::fromUtf8(tool.readAllStandardOutput());
    const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    QStringList faults;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("fault ")))
            faults << line;
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(tool.exitCode(), faults.isEmpty() ? 0 : 1) << printed.toStdString();

    // One file per dialog and page; a view or dialog added to the tool is added here.
    const QStringList expected = {
        QStringLiteral("asistente-1-tipo"), QStringLiteral("asistente-2-bluetooth"),
        QStringLiteral("asistente-3-usb"), QStringLiteral("asistente-4-terminar"),
        QStringLiteral("config-general"), QStringLiteral("config-registro"),
        QStringLiteral("config-escalas"), QStringLiteral("config-alarmas"),
        QStringLiteral("config-solo-registro"), QStringLiteral("config-q538-escalas"),
        QStringLiteral("config-q271-escalas"), QStringLiteral("config-q256-registro"),
        QStringLiteral("config-q256-alarmas"), QStringLiteral("config-q256-escalas-eventos"),
        QStringLiteral("descarga"), QStringLiteral("descarga-progreso"),
        QStringLiteral("operacion"), QStringLiteral("fecha-hora"), QStringLiteral("firmware"),
        QStringLiteral("grafico"), QStringLiteral("forma-de-onda"), QStringLiteral("armonicos"),
        QStringLiteral("tendencia"), QStringLiteral("zoom-fechas"),
        QStringLiteral("tendencia-huecos"), QStringLiteral("zoom-fechas-huecos"),
        QStringLiteral("archivo-existe"), QStringLiteral("colores"), QStringLiteral("opciones"), QStringLiteral("libreta-direcciones"),
        QStringLiteral("acerca-de"),
        QStringLiteral("sesiones-abiertas"), QStringLiteral("sesion"), QStringLiteral("sesiones-guardadas"),
        QStringLiteral("propiedades-sesion"), QStringLiteral("propiedades-excepcion"),
        QStringLiteral("propiedades-operador"), QStringLiteral("propiedades-sitio"),
        QStringLiteral("propiedades-informe"),
        QStringLiteral("ventana-principal"), QStringLiteral("barra-herramientas"),
        QStringLiteral("tiempo-real-tendencia"), QStringLiteral("tiempo-real-forma-de-onda"),
        QStringLiteral("tiempo-real-armonicos"), QStringLiteral("tiempo-real-tabla-armonicos"),
        QStringLiteral("tiempo-real-estado"), QStringLiteral("panel-instrumentos"),
        QStringLiteral("exportar-seleccion-quadrel"), QStringLiteral("exportar-seleccion-word"),
        QStringLiteral("exportar-progreso"), QStringLiteral("plantillas-word"), QStringLiteral("plantillas-quadrel"),
        QStringLiteral("tiempo-real-tendencia-zoom"), QStringLiteral("tiempo-real-armonicos-zoom"),
        QStringLiteral("tendencia-teclado"), QStringLiteral("vista-previa"), QStringLiteral("vista-previa-vacia"),
        QStringLiteral("ventana-principal-sesion"), QStringLiteral("forma-de-onda-estrecha"),
        QStringLiteral("tiempo-real-estado-estrecha"), QStringLiteral("exportar-seleccion-hoja"),
    };
    QStringList written = QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (QString &name : written)
        name.chop(4);
    written.sort();
    QStringList want = expected;
    want.sort();
    EXPECT_EQ(written.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString());
    for (const QString &name : written)
        EXPECT_GT(QFileInfo(QDir(out.path()).filePath(name + QStringLiteral(".png"))).size(), 1000) << name.toStdString();

    // The check looked at the texts: a few hundred labels, buttons and columns.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("^(\\d+) written, (\\d+) texts checked, (\\d+) faults$"),
                           QRegularExpression::MultilineOption)
            .match(printed);
    ASSERT_TRUE(summary.hasMatch()) << printed.toStdString();
    EXPECT_EQ(summary.captured(1).toInt(), int(expected.size()));
    EXPECT_GT(summary.captured(2).toInt(), 100);
#endif
}

} // namespace

// The screenshot tool as a user runs it: every dialog and page comes out as a PNG, and no
// visible label, button or list column of any of them cuts its text.

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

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
        QStringLiteral("archivo-abrir"), QStringLiteral("archivo-guardar-como"), QStringLiteral("archivo-informe"),
        QStringLiteral("archivo-imagen"), QStringLiteral("archivo-configuracion"),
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

    // F1 in every window opens a page about that window: its title, per picture.
    const char *const contents = "Ayuda del Panel de control del Tessaro® II";
    const std::map<QString, const char *> titles = {
        {QStringLiteral("asistente-1-tipo"), "Agregar un instrumento: tipo de enlace"},
        {QStringLiteral("asistente-2-bluetooth"), "Agregar un instrumento: Bluetooth"},
        {QStringLiteral("asistente-3-usb"), "Agregar un instrumento: USB"},
        {QStringLiteral("asistente-4-terminar"), "Agregar un instrumento: conexión"},
        {QStringLiteral("config-general"), "Configuración: general"},
        {QStringLiteral("config-registro"), "Configuración: registro"},
        {QStringLiteral("config-escalas"), "Configuración: escalas"},
        {QStringLiteral("config-alarmas"), "Configuración: alarmas"},
        {QStringLiteral("config-solo-registro"), "Configuración: registro"},
        {QStringLiteral("config-q538-escalas"), "Configuración: escalas"},
        {QStringLiteral("config-q271-escalas"), "Configuración: escalas"},
        {QStringLiteral("config-q256-registro"), "Configuración: registro"},
        {QStringLiteral("config-q256-alarmas"), "Configuración: alarmas"},
        {QStringLiteral("config-q256-escalas-eventos"), "Configuración: escalas de los eventos"},
        {QStringLiteral("descarga"), "Las descargas"},
        {QStringLiteral("descarga-progreso"), "La indexación del archivo"},
        {QStringLiteral("operacion"), "Operación en curso"},
        {QStringLiteral("fecha-hora"), "La fecha y la hora"},
        {QStringLiteral("firmware"), "La actualización del firmware"},
        {QStringLiteral("archivo-existe"), "El archivo ya existe"},
        {QStringLiteral("colores"), "Los colores"},
        {QStringLiteral("opciones"), "Las opciones"},
        {QStringLiteral("libreta-direcciones"), "La libreta de direcciones"},
        {QStringLiteral("acerca-de"), "Acerca del programa"},
        // The main window answers with the page of the view it shows, each checked in its own picture.
        {QStringLiteral("ventana-principal"), contents},
        {QStringLiteral("ventana-principal-sesion"), contents},
        {QStringLiteral("barra-herramientas"), "Personalizar la barra de herramientas"},
        {QStringLiteral("tiempo-real-tendencia"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-forma-de-onda"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-armonicos"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-tabla-armonicos"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-tendencia-zoom"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-armonicos-zoom"), "Los datos en tiempo real"},
        {QStringLiteral("tiempo-real-estado"), "El estado de un instrumento"},
        {QStringLiteral("tiempo-real-estado-estrecha"), "El estado de un instrumento"},
        {QStringLiteral("panel-instrumentos"), "La red de instrumentos"},
        {QStringLiteral("sesiones-abiertas"), "Mis sesiones abiertas"},
        {QStringLiteral("sesion"), "Una sesión"},
        {QStringLiteral("sesiones-guardadas"), "Las sesiones guardadas en el instrumento"},
        {QStringLiteral("propiedades-sesion"), "Las propiedades de la sesión"},
        {QStringLiteral("propiedades-excepcion"), "Los límites de excepción"},
        {QStringLiteral("propiedades-operador"), "Las propiedades de la sesión"},
        {QStringLiteral("propiedades-sitio"), "Las propiedades de la sesión"},
        {QStringLiteral("propiedades-informe"), "El informe de la sesión"},
        {QStringLiteral("grafico"), "La tendencia"},
        {QStringLiteral("forma-de-onda"), "Las formas de onda"},
        {QStringLiteral("forma-de-onda-estrecha"), "Las formas de onda"},
        {QStringLiteral("armonicos"), "Las formas de onda"},
        {QStringLiteral("tendencia"), "La tendencia"},
        {QStringLiteral("tendencia-teclado"), "La tendencia"},
        {QStringLiteral("tendencia-huecos"), "La tendencia"},
        {QStringLiteral("vista-previa"), "La vista previa de impresión"},
        {QStringLiteral("vista-previa-vacia"), "La vista previa de impresión"},
        {QStringLiteral("zoom-fechas"), "Ir a un periodo"},
        {QStringLiteral("zoom-fechas-huecos"), "Ir a un periodo"},
        {QStringLiteral("exportar-seleccion-quadrel"), "Crear un informe Quadrel"},
        {QStringLiteral("exportar-seleccion-word"), "Crear un informe Word"},
        {QStringLiteral("exportar-seleccion-hoja"), "Exportar a una hoja de cálculo"},
        {QStringLiteral("exportar-progreso"), "Crear un informe Quadrel"},
        {QStringLiteral("plantillas-word"), "Los modelos de informe"},
        {QStringLiteral("plantillas-quadrel"), "Los modelos de informe"},
        {QStringLiteral("archivo-abrir"), "Abrir un archivo de sesión"},
        {QStringLiteral("archivo-guardar-como"), "Guardar una sesión en un archivo"},
        {QStringLiteral("archivo-informe"), "Guardar el informe o la hoja de cálculo"},
        {QStringLiteral("archivo-imagen"), "Elegir la imagen del informe"},
        {QStringLiteral("archivo-configuracion"), "Los archivos de configuración"},
    };
    std::map<QString, QString> opened;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("help ")))
            opened[line.mid(5).section(QStringLiteral(": "), 0, 0)] = line.section(QStringLiteral(": "), 1);
    for (const QString &name : expected) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(titles.count(name));
        EXPECT_EQ(opened[name].toStdString(), titles.at(name));
    }
    EXPECT_NE(printed.indexOf(QStringLiteral("windows without a page of their own: \n")), -1) << printed.toStdString();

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

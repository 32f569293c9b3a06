// The main window over the program core, with a fake port and fake timers: the boxes the core
// owes the operator are shown from the event loop, one per error, never inside a port call.
#include "support/fakeserialport.h"
#include "support/pollcycle_fakes.h"

#include "link/modbus.h"
#include "link/pollcycle.h"
#include "shell/tmainform.h"
#include "support/pdftext.h"
#include "weighings/treportoutput.h"
#include "weighings/weighingstable.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

ProgramPaths pathsIn(const QTemporaryDir& dir) {
    ProgramPaths paths;
    paths.programFolder = dir.path() + u'/';
    paths.IniFileName = dir.filePath(QStringLiteral("kdm.ini"));
    paths.dbFolder = paths.programFolder + QStringLiteral("db/");
    paths.dbFile = paths.dbFolder + QStringLiteral("weights_data.DB");
    return paths;
}

// Closes every message box that comes up and notes its text.
class BoxCloser : public QObject {
public:
    BoxCloser() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    box->accept();
                }
            }
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void portLostInsideSendByte_oneBoxAfterThePortCall();
    void reports_takeThePickerAndComponentAndFailVisibly();
};

void MainFormTest::portLostInsideSendByte_oneBoxAfterThePortCall() {
    QTemporaryDir dir;
    FakeSerialPort port;
    FakePollTimers timers;
    ProgramCoreSeams seams;
    seams.writeLog = [](const QString&) {};
    seams.port = &port;
    seams.timers = &timers;
    {
        QFile ini(dir.filePath(QStringLiteral("kdm.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\r\nAutoscan=1\r\n");
    }
    TMainForm form(pathsIn(dir), seams);
    QCOMPARE(form.initialise(), QString());
    form.show();

    BoxCloser closer;
    port.loseAtByte(3);
    form.core().poll().TimerSendTimer();
    // Nothing came up inside the call: the box waits for the event loop.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(port.written(), (std::vector<quint8>{0x01, 0x03}));

    QTRY_COMPARE(closer.texts.size(), 1);
    QCOMPARE(closer.texts.first(), WriteErrorText.toString());
    QTest::qWait(200);
    QCOMPARE(closer.texts.size(), 1);

    // The next tick reopens the port and sends a whole frame.
    port.clearWritten();
    form.core().poll().TimerSendTimer();
    QCOMPARE(port.written().size(), size_t(8));
    QCOMPARE(Crc16(port.written()), quint16(0));
    form.close();
}

void MainFormTest::reports_takeThePickerAndComponentAndFailVisibly() {
    QTemporaryDir dir;
    FakeSerialPort port;
    FakePollTimers timers;
    QStringList log;
    ProgramCoreSeams seams;
    seams.writeLog = [&log](const QString& line) { log << line; };
    seams.port = &port;
    seams.timers = &timers;
    TMainForm form(pathsIn(dir), seams);
    QCOMPARE(form.initialise(), QString());
    {
        WeighingRow row;
        row.DateTime = QDateTime(QDate(2009, 3, 15), QTime(8, 0), Qt::UTC);
        row.Weight = 12.5;
        row.Component = 7;
        row.CompDateTime = QDate(2010, 10, 5);
        QVERIFY(form.core().table().append(row).ok());
    }

    // The preview window, played by a printer writing PDF.
    const QString pdf = dir.filePath(QStringLiteral("preview.pdf"));
    QStringList warnings;
    ReportPrompts prompts;
    prompts.warn = [&warnings](QWidget*, const QString& text) { warnings << text; };
    prompts.preview = [&pdf](QWidget*, QPrinter& printer,
                             const std::function<void(QPrinter*)>& paint) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        paint(&printer);
    };
    form.reports().setPrompts(prompts);
    auto* picker = form.findChild<QDateEdit*>(QStringLiteral("DateTimePicker1"));
    auto* component = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    auto* preview = form.findChild<QAction*>(QStringLiteral("Preview"));
    QVERIFY(picker && component && preview);

    component->setCurrentIndex(6);
    emit component->activated(6);
    picker->setDate(QDate(2010, 10, 5));
    preview->trigger();
    QString error;
    QString text = PdfText::text(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 05.10.2010")));
    QVERIFY(text.contains(QStringLiteral("Компонент 7")));
    QVERIFY(text.contains(QStringLiteral("12") + QLocale::system().decimalPoint() + u'5'));

    // Another date between two previews: the second names it, and shows its (empty) view.
    picker->setDate(QDate(2010, 10, 6));
    preview->trigger();
    text = PdfText::text(pdf, &error);
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 06.10.2010")));
    QVERIFY(!text.contains(QStringLiteral("2009")));
    QVERIFY(warnings.isEmpty());

    // Print with no printer: a box and a log line.
    form.reports().setPrintTarget([](QPrinter&) { return PrintTarget{}; });
    log.clear();
    form.findChild<QAction*>(QStringLiteral("Print"))->trigger();
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().startsWith(QStringLiteral("Принтер не установлен")));
    QCOMPARE(log, QStringList{"Report: no printer is installed, the report was not printed."});
    form.close();
}

QTEST_MAIN(MainFormTest)
#include "tst_mainform.moc"

#include "shell/qttexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

// Qt's dialogs speak Russian: the translation beside the program wins over Qt's own folder, and
// either gives Qt's texts in Russian.
class QtTextsTest : public QObject {
    Q_OBJECT

private slots:
    void qtTexts_besideTheProgramFirst_elseQtsOwn();
};

void QtTextsTest::qtTexts_besideTheProgramFirst_elseQtsOwn() {
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString installed = QDir(qtFolder).filePath(QStringLiteral("qtbase_ru.qm"));
    QVERIFY2(QFileInfo::exists(installed), qPrintable(installed + " (qt6-translations-l10n)"));

    QTemporaryDir program;
    QTranslator fromQt;
    QVERIFY(loadQtRussianTexts(fromQt, program.path()));
    QCOMPARE(QFileInfo(fromQt.filePath()).canonicalFilePath(),
             QFileInfo(installed).canonicalFilePath());
    QCOMPARE(fromQt.translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    QCOMPARE(fromQt.translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));

    QVERIFY(QDir(program.path()).mkdir(QStringLiteral("translations")));
    const QString beside = program.filePath(QStringLiteral("translations/qtbase_ru.qm"));
    QVERIFY(QFile::copy(installed, beside));
    QTranslator fromProgram;
    QVERIFY(loadQtRussianTexts(fromProgram, program.path()));
    QCOMPARE(QFileInfo(fromProgram.filePath()).canonicalFilePath(),
             QFileInfo(beside).canonicalFilePath());
}

QTEST_GUILESS_MAIN(QtTextsTest)
#include "tst_qttexts.moc"

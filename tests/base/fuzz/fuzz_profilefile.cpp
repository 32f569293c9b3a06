// libFuzzer entry for the configuration file. The input is the whole file. It is read as the
// start-up reads it, checked against the ranges, and written back as the close writes it; then
// the file must read back as exactly the settings that were written, and checking them again
// must change nothing. ([ConsoleForm] is read by the same code as [MainWindow].)
#include "base/appsettings.h"
#include "base/profilefile.h"
#include "base/settingsranges.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// One file per fuzzing process, in memory where the system has such a folder.
const QString& filePath() {
    static const QString path =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/kdm_fuzz_profilefile_%1.ini").arg(getpid());
    return path;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString& path = filePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            broken("cannot write the input file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QDate today(2010, 2, 3);
    const SettingsLoad loaded = loadSettings(path, today);
    if (!loaded.error.isEmpty())
        return 0; // a colour that names none: the start-up ends there
    const CheckedSettings checked = checkSettingRanges(loaded.settings);
    if (!checkSettingRanges(checked.settings).corrections.isEmpty())
        broken("checked settings out of range");
    placeOnScreens(QStringLiteral("MainWindow"), checked.settings.MainWindow,
                   {QRect(0, 0, 1024, 768)}, AppSettings().MainWindow);

    // The write back costs twice the reading: it is checked for one input in four (chosen by its
    // length, so the same input always takes the same way), which keeps the fuzzer fast.
    if (size % 4 != 0)
        return 0;
    if (!saveSettings(path, checked.settings).isEmpty())
        broken("a file that was read could not be written back");
    if (!(loadSettings(path, today).settings == checked.settings))
        broken("the settings written do not read back");
    return 0;
}

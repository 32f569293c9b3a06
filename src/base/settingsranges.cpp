#include "base/settingsranges.h"

#include <algorithm>

namespace R = SettingRanges;

namespace {

// A value may stay when check() says so; otherwise it becomes the default and the log says why.
class RangeCheck {
public:
    explicit RangeCheck(QStringList& corrections)
        : m_corrections(corrections) {}

    template <typename T>
    void range(const QString& section, const QString& key, T& value, qint64 low, qint64 high,
               T fallback) {
        if (qint64(value) >= low && qint64(value) <= high)
            return;
        m_corrections << QStringLiteral("Settings: [%1] %2 = %3 is outside %4..%5; the default %6 "
                                        "is used.")
                             .arg(section, key)
                             .arg(qint64(value))
                             .arg(low)
                             .arg(high)
                             .arg(qint64(fallback));
        value = fallback;
    }

    void bounds(const QString& section, WindowBounds& bounds, const WindowBounds& defaults) {
        range(section, QStringLiteral("Top"), bounds.Top, R::CoordinateMin, R::CoordinateMax,
              defaults.Top);
        range(section, QStringLiteral("Left"), bounds.Left, R::CoordinateMin, R::CoordinateMax,
              defaults.Left);
        range(section, QStringLiteral("Width"), bounds.Width, R::WindowSizeMin, R::WindowSizeMax,
              defaults.Width);
        range(section, QStringLiteral("Height"), bounds.Height, R::WindowSizeMin, R::WindowSizeMax,
              defaults.Height);
    }

    void note(const QString& line) { m_corrections << line; }

private:
    QStringList& m_corrections;
};

} // namespace

CheckedSettings checkSettingRanges(const AppSettings& loaded) {
    const AppSettings defaults;
    CheckedSettings checked{loaded, {}};
    AppSettings& s = checked.settings;
    RangeCheck check(checked.corrections);

    const QString settings = QStringLiteral("Settings");
    check.range(settings, QStringLiteral("Comport"), s.Port.ComportIndex, 0, R::PortIndexMax,
                defaults.Port.ComportIndex);
    check.range(settings, QStringLiteral("Baudrate"), s.Port.BaudrateIndex, 0, R::PortIndexMax,
                defaults.Port.BaudrateIndex);
    // Only the low byte goes into the frames (257 addresses terminal 1, as it always did); a low
    // byte that is no slave's address (0 is a broadcast nobody answers) cannot reach the terminal.
    const qint32 address = s.Port.DeviceNumber & 0xFF;
    if (address < R::DeviceAddressMin || address > R::DeviceAddressMax) {
        check.note(QStringLiteral("Settings: [Settings] DeviceNumber = %1 addresses no terminal "
                                  "(its low byte must be %2..%3); the default %4 is used.")
                       .arg(s.Port.DeviceNumber)
                       .arg(R::DeviceAddressMin)
                       .arg(R::DeviceAddressMax)
                       .arg(defaults.Port.DeviceNumber));
        s.Port.DeviceNumber = defaults.Port.DeviceNumber;
    }
    check.range(settings, QStringLiteral("SendInterval"), s.Port.SendInterval, R::SendIntervalMin,
                R::SendIntervalMax, defaults.Port.SendInterval);

    check.bounds(QStringLiteral("MainWindow"), s.MainWindow, defaults.MainWindow);

    const QString font = QStringLiteral("Font");
    check.range(font, QStringLiteral("Size"), s.ComponentsFont.Size, R::FontSizeMin, R::FontSizeMax,
                defaults.ComponentsFont.Size);
    if (s.ComponentsFont.Name.trimmed().isEmpty()) {
        check.note(QStringLiteral("Settings: [Font] Name is empty; the default \"%1\" is used.")
                       .arg(defaults.ComponentsFont.Name));
        s.ComponentsFont.Name = defaults.ComponentsFont.Name;
    }

    const QString components = QStringLiteral("Components");
    for (size_t i = 0; i < s.ComponentColumns.size(); ++i) {
        check.range(components, QStringLiteral("Column%1").arg(i + 1), s.ComponentColumns[i],
                    R::ComponentColumnMin[i], R::ComponentColumnMax[i],
                    defaults.ComponentColumns[i]);
    }
    check.range(components, QStringLiteral("Width"), s.ComponentsWidth, R::ComponentsWidthMin,
                R::ComponentsWidthMax, defaults.ComponentsWidth);

    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const QString section = QStringLiteral("ExtButton%1").arg(n);
        buttons_t& button = s.Buttons[size_t(n - 1)];
        const buttons_t standard = defaultButton(n);
        check.range(section, QStringLiteral("Image"), button.Image, 0, R::ImageMax, standard.Image);
        // Command is left as stored: a button with a command outside the list is shown disabled
        // and its alarms send nothing, where a default command would start an input nobody chose.
        // So are AlarmHours and AlarmMinutes: a time the clock never shows never fires, where a
        // default time would start an input at a time nobody set.
    }

    for (size_t i = 0; i < s.GridColumnWidths.size(); ++i) {
        check.range(QStringLiteral("DB"), QStringLiteral("Column%1Width").arg(i + 1),
                    s.GridColumnWidths[i], R::GridColumnMin, R::GridColumnMax,
                    defaults.GridColumnWidths[i]);
    }
    return checked;
}

CheckedBounds checkWindowBounds(const QString& section, const WindowBounds& bounds,
                                const WindowBounds& defaults) {
    CheckedBounds checked{bounds, {}};
    RangeCheck(checked.corrections).bounds(section, checked.bounds, defaults);
    return checked;
}

CheckedBounds placeOnScreens(const QString& section, const WindowBounds& bounds,
                             const QList<QRect>& screens, const WindowBounds& defaults) {
    // The strip along the top edge where the title bar is: the operator can move the window only
    // while a good part of it is on a screen.
    constexpr int TitleHeight = 24;
    constexpr int ReachableWidth = 40;
    constexpr int ReachableHeight = 8;
    const QRect title(bounds.Left, bounds.Top, bounds.Width, TitleHeight);
    const bool reachable = std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
        const QRect seen = screen.intersected(title);
        return seen.width() >= std::min(ReachableWidth, bounds.Width) &&
               seen.height() >= ReachableHeight;
    });
    if (reachable || screens.isEmpty())
        return {bounds, {}};

    const QRect screen = screens.first();
    WindowBounds placed = bounds;
    placed.Width = std::min(bounds.Width, screen.width());
    placed.Height = std::min(bounds.Height, screen.height());
    const auto along = [](int start, int length, int offset, int size) {
        return offset + size <= length ? start + offset : start + std::max(0, (length - size) / 2);
    };
    placed.Left = along(screen.left(), screen.width(), defaults.Left, placed.Width);
    placed.Top = along(screen.top(), screen.height(), defaults.Top, placed.Height);
    return {placed,
            {QStringLiteral("Settings: [%1] places the window off every screen (left %2, top %3); "
                            "it is shown at left %4, top %5.")
                 .arg(section)
                 .arg(bounds.Left)
                 .arg(bounds.Top)
                 .arg(placed.Left)
                 .arg(placed.Top)}};
}

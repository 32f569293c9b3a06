#pragma once

#include "central/centralreader.h"

#include <QString>

// What a station is doing, as the central side can tell: forwarding (it showed itself within
// SilentAfterSeconds and nothing waits), behind (changes wait in its outbox), silent since its
// last sign, or never heard of. Stations of version 1.2 on show themselves about once a minute
// even with nothing to send; of earlier ones only the last change forwarded is known, so such a
// station with nothing new for a while counts as silent.
struct StationActivity {
    enum class State { Forwarding, Behind, Silent, Never };
    State state = State::Never;
    QString text; // "передаёт", "отстаёт: ждут 25 изменений", "молчит с 13.03.2026 10:15"

    static constexpr int SilentAfterSeconds = 180;
};

// By the server's clock at the reading.
StationActivity stationActivity(const CentralStation& station);

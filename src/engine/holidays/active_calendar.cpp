#include "engine/holidays/active_calendar.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/holidays/default_calendar.hpp"

namespace yolt {
namespace {

// Created on first use (a thread-safe static), holding the built-in calendar.
struct CalendarSlot {
    std::shared_mutex lock;
    HolidayCalendarPtr calendar = std::make_shared<const HolidayCalendar>(default_holiday_calendar());
};

CalendarSlot& calendar_slot() {
    static CalendarSlot slot;
    return slot;
}

}  // namespace

HolidayCalendarPtr active_holiday_calendar() {
    CalendarSlot& slot = calendar_slot();
    std::shared_lock<std::shared_mutex> reading(slot.lock);
    return slot.calendar;
}

void install_holiday_calendar(HolidayCalendar calendar) {
    auto installed = std::make_shared<const HolidayCalendar>(std::move(calendar));
    CalendarSlot& slot = calendar_slot();
    {
        std::unique_lock<std::shared_mutex> writing(slot.lock);
        std::swap(slot.calendar, installed);
    }
    // The old calendar is let go here, outside the lock.
}

bool is_public_holiday_date(Date date) { return calendar_is_holiday(*active_holiday_calendar(), date); }

std::optional<std::string> active_holiday_name(Date date) { return holiday_name_on(*active_holiday_calendar(), date); }

}  // namespace yolt

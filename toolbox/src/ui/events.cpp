// Event Manager: the queue, waiting, mouse state for tracking loops, ticks.
#include "toolbox/events.h"

#include <chrono>
#include <deque>
#include <thread>

#include "toolbox/scheduler.h"
#include "toolbox/screen.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Holds one process-wide event queue together with the mouse, button and modifier state that goes
// with it. Events enter through QueueEvent or QueueFront, and GetNextEvent takes out the first
// that fits the caller's mask, trying activate events before the queue and update events after it.
// Taking a mouse-down marks the button as held; from then on Poll, which serves StillDown,
// WaitMouseUp and TrackMouse, decides when it is let go. A tracking loop therefore works only
// after its mouse-down has been taken.
struct Queued {
  EventRecord ev;
  int holdPolls = -1;  // mouse-down held for n tracking polls (synthetic), -1: until its mouse-up
};

struct EventState {
  std::deque<Queued> queue;
  Point mouse;
  bool buttonDown = false;
  int holdPolls = -1;
  std::uint16_t modifiers = 0;
  std::uint32_t lastDownWhen = 0;
  int beeps = 0;
};

EventState& E() {
  static EventState e;
  return e;
}

const auto kStart = std::chrono::steady_clock::now();

// The bound on what keeps the shift inside the 16-bit mask; event 3, for instance, tests the bit
// worth 8.
bool Matches(std::uint16_t mask, std::uint16_t what) { return what < 16 && (mask & (1u << what)); }

// Button state follows the events the program has taken, not those still waiting, so a queued
// click does not start tracking early.
void NoteTaken(const Queued& q) {
  EventState& e = E();
  if (q.ev.what == mouseDown) {
    e.buttonDown = true;
    e.mouse = q.ev.where;
    e.holdPolls = q.holdPolls;
    e.lastDownWhen = q.ev.when;
  } else if (q.ev.what == mouseUp) {
    e.buttonDown = false;
    e.mouse = q.ev.where;
  }
}

// One tracking poll. consume: take the mouse-up when released.
bool Poll(bool consume, Point* where) {
  PumpScreenEvents();
  EventState& e = E();
  if (!e.buttonDown) {
    if (where) *where = e.mouse;
    return false;
  }
  // The first move, release or new press in the queue decides the poll; other events are stepped
  // over and stay queued.
  for (auto it = e.queue.begin(); it != e.queue.end(); ++it) {
    if (uii::IsMouseMove(it->ev)) {
      // A synthetic move of the held mouse: one poll at the new place.
      e.mouse = it->ev.where;
      e.queue.erase(it);
      if (where) *where = e.mouse;
      return true;
    }
    if (it->ev.what == mouseUp) {
      // Without consume the mouse-up stays queued, so a later GetNextEvent can still deliver it.
      if (consume) {
        e.mouse = it->ev.where;
        e.buttonDown = false;
        e.queue.erase(it);
      }
      if (where) *where = consume ? e.mouse : it->ev.where;
      return false;
    }
    // A further mouse-down starts another click, whose release must not end this one.
    if (it->ev.what == mouseDown) break;
  }
  // A count of 2 gives two polls that report held, then one that reports released.
  if (e.holdPolls >= 0) {
    if (e.holdPolls == 0) {
      if (consume) e.buttonDown = false;
      if (where) *where = e.mouse;
      return false;
    }
    --e.holdPolls;
    if (where) *where = e.mouse;
    return true;
  }
  if (uii::X11Active()) {
    // The button is physically down: wait briefly for motion or release.
    uii::X11WaitForEvent(10);
    if (where) *where = e.mouse;
    return true;
  }
  // Headless without a pending release: the synthetic button is let go here.
  if (consume) e.buttonDown = false;
  if (where) *where = e.mouse;
  return false;
}

}  // namespace

namespace uii {
void QueueEvent(const EventRecord& ev, int holdPolls) {
  Queued q{ev, holdPolls};
  // Zero means not yet stamped; TickCount starts at 1, so a fresh stamp is not mistaken for it.
  if (q.ev.when == 0) q.ev.when = TickCount();
  E().queue.push_back(q);
}
bool IsMouseMove(const EventRecord& ev) {
  return ev.what == osEvt && (ev.message >> 24) == kMouseMovedMessage;
}
void QueueFront(const EventRecord& ev) { E().queue.push_front({ev, -1}); }
bool QueueEmpty() { return E().queue.empty(); }
void NoteMouseMoved(Point global) { E().mouse = global; }
bool SyntheticHold() { return E().buttonDown && E().holdPolls >= 0; }
void NoteButton(bool) {}
void SetKeyModifiers(std::uint16_t mods) { E().modifiers = mods; }
}  // namespace uii

// Sixty ticks a second, counted from 1: after 500000 microseconds the result is 500000 * 60 /
// 1000000 + 1 = 31.
std::uint32_t TickCount() {
  auto d = std::chrono::steady_clock::now() - kStart;
  return std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 60 / 1000000) + 1;
}

void Delay(std::uint32_t ticks, std::uint32_t* finalTicks) {
  std::uint32_t end = TickCount() + ticks;
  while (TickCount() < end) {
    // Drawing done before the delay still reaches the screen while it lasts.
    uii::PresentIfDirty();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (finalTicks) *finalTicks = TickCount();
}

std::uint32_t GetDblTime() { return 30; }
std::uint32_t GetCaretTime() { return 30; }

bool GetNextEvent(std::uint16_t mask, EventRecord* event) {
  PumpScreenEvents();
  EventState& e = E();
  if (Matches(mask, activateEvt) && uii::TakeActivateEvent(event)) return true;
  for (auto it = e.queue.begin(); it != e.queue.end(); ++it) {
    if (Matches(mask, it->ev.what)) {
      // Copied first, because erase destroys the queued element.
      Queued q = *it;
      e.queue.erase(it);
      NoteTaken(q);
      *event = q.ev;
      // btnState is left out here, since GetCurrentModifiers adds it from buttonDown.
      if (q.ev.what == keyDown || q.ev.what == autoKey || q.ev.what == mouseDown || q.ev.what == mouseUp)
        e.modifiers = std::uint16_t(q.ev.modifiers & ~btnState);
      return true;
    }
  }
  if (Matches(mask, updateEvt) && uii::TakeUpdateEvent(event)) return true;
  *event = EventRecord{};
  event->what = nullEvent;
  event->when = TickCount();
  event->where = e.mouse;
  event->modifiers = GetCurrentModifiers();
  return false;
}

bool WaitNextEvent(std::uint16_t mask, EventRecord* event, std::uint32_t sleep, RgnHandle) {
  if (GetNextEvent(mask, event)) return true;
  std::uint32_t start = TickCount();
  // Headless: nothing can arrive but what the host's other processes post, so
  // a long sleep is cut short.
  std::uint32_t limit = uii::X11Active() ? sleep : std::min<std::uint32_t>(sleep, 2);
  // The hook runs before each new look at the queue, so what it posts is found in the same turn,
  // even with a sleep of 0.
  for (;;) {
    CallEventWaitHook();
    if (GetNextEvent(mask, event)) return true;
    // The unsigned difference stays right when the tick count wraps.
    if (TickCount() - start >= limit) return false;
    if (uii::X11Active())
      uii::X11WaitForEvent(16);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
}

bool EventAvail(std::uint16_t mask, EventRecord* event) {
  PumpScreenEvents();
  for (const Queued& q : E().queue)
    if (Matches(mask, q.ev.what)) {
      *event = q.ev;
      return true;
    }
  *event = EventRecord{};
  event->when = TickCount();
  event->where = E().mouse;
  return false;
}

OSErr PostEvent(std::uint16_t what, std::uintptr_t message) {
  EventRecord ev;
  ev.what = what;
  ev.message = message;
  ev.where = E().mouse;
  ev.modifiers = GetCurrentModifiers();
  return PostEventRecord(ev);
}

OSErr PostEventRecord(const EventRecord& event) {
  uii::QueueEvent(event);
  return noErr;
}

// The stop test comes first, so an event in both masks ends the flush and stays queued.
void FlushEvents(std::uint16_t mask, std::uint16_t stopMask) {
  auto& q = E().queue;
  for (auto it = q.begin(); it != q.end();) {
    if (Matches(stopMask, it->ev.what)) break;
    if (Matches(mask, it->ev.what))
      it = q.erase(it);
    else
      ++it;
  }
}

// The stored position is global; the caller gets it in the current port's coordinates.
void GetMouse(Point* pt) {
  PumpScreenEvents();
  *pt = E().mouse;
  GlobalToLocal(pt);
}

bool Button() {
  PumpScreenEvents();
  return E().buttonDown;
}
bool StillDown() { return Poll(false, nullptr); }
bool WaitMouseUp() { return Poll(true, nullptr); }
bool TrackMouse(Point* where) { return Poll(true, where); }

std::uint16_t GetCurrentModifiers() {
  return std::uint16_t(E().modifiers | (E().buttonDown ? btnState : 0));
}
std::uint32_t LastMouseDownWhen() { return E().lastDownWhen; }

void SysBeep(std::int16_t) {
  ++E().beeps;
  // The X11 backend could ring the bell; a count is enough for the tests.
}
int BeepCount() { return E().beeps; }

}  // namespace tb

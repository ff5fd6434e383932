# /// script
# requires-python = ">=3.11"
# dependencies = []
# ///
"""The clock tile: the time on the bar, the date and a month view in its flyout."""

import calendar
import datetime
import html
import threading

from korvel_sdk import Plugin

app = Plugin()

# The clock the tile reads; tests put their own in its place.
now = datetime.datetime.now

# The tile's markup as last sent: an unchanged tile is not sent again.
_shown_tile: str | None = None

# The longest the clock sleeps between two looks at the time: a wall clock that was set, or a
# machine that woke from sleep, shows in the tile within this time.
LONGEST_WAIT = 15.0
# Wakes the clock early, after a settings change.
_wake = threading.Event()


def shows_seconds() -> bool:
    return bool(app.settings.get("seconds", False))


def time_text(moment: datetime.datetime) -> str:
    seconds = shows_seconds()
    if app.settings.get("hour24", True):
        return moment.strftime("%H:%M:%S" if seconds else "%H:%M")
    return moment.strftime("%I:%M:%S %p" if seconds else "%I:%M %p").lstrip("0")


def render_tile() -> None:
    global _shown_tile
    moment = now()
    markup = (
        '<div class="kv-tile-stack">'
        f'<span class="kv-title">{html.escape(time_text(moment))}</span>'
        f'<span class="kv-text-xs kv-muted">{html.escape(moment.strftime("%a %d %b"))}</span>'
        "</div>"
    )
    if markup == _shown_tile:
        return
    _shown_tile = markup
    app.render("time", "tile", markup)


def render_flyout() -> None:
    today = now().date()
    weeks = calendar.Calendar().monthdayscalendar(today.year, today.month)
    rows = "".join(
        "<tr>"
        + "".join(
            f'<td class="{"kv-accent" if d == today.day else ""}">{d or ""}</td>' for d in week
        )
        + "</tr>"
        for week in weeks
    )
    heads = "".join(f"<th>{html.escape(n)}</th>" for n in calendar.day_abbr)
    app.render(
        "time",
        "flyout",
        f'<div class="kv-card"><div class="kv-title">{html.escape(today.strftime("%B %Y"))}</div>'
        f'<table class="kv-table"><thead><tr>{heads}</tr></thead><tbody>{rows}</tbody></table></div>',
    )


def until_next_text(moment: datetime.datetime) -> float:
    """Seconds from `moment` until the tile's text changes: the next whole second with seconds
    shown, otherwise the next whole minute (the date changes at one too)."""
    into = moment.microsecond / 1e6 + (0 if shows_seconds() else moment.second)
    return min(LONGEST_WAIT, (1 if shows_seconds() else 60) - into)


def tick() -> float:
    """Renders the tile and returns how long to sleep before the next look."""
    render_tile()
    return until_next_text(now())


def keep_time() -> None:
    # The clock sleeps until its text changes, not a second at a time: every wake-up of a
    # plugin process costs CPU while nothing on the bar changes.
    while True:
        _wake.clear()
        try:
            with app.handler_lock:
                wait = tick()
        except Exception as error:
            app.log(f"the clock tick failed: {error}", level="error")
            wait = 1.0
        # A little past the change, so the text has changed when the clock looks.
        _wake.wait(wait + 0.005)


@app.on_ready
def ready() -> None:
    render_tile()
    render_flyout()
    threading.Thread(target=keep_time, name="clock", daemon=True).start()


@app.on_settings_changed
def settings_changed(_settings: dict) -> None:
    render_tile()
    _wake.set()


if __name__ == "__main__":
    app.run()

# /// script
# requires-python = ">=3.11"
# dependencies = []
# ///
"""The clock tile: the time on the bar, the date and a month view in its flyout."""

import calendar
import datetime
import html

from korvel_sdk import Plugin

app = Plugin()

# The clock the tile reads; tests put their own in its place.
now = datetime.datetime.now

# The tile's markup as last sent: the tick runs every second, but the text changes once a
# minute (or a second, with seconds shown), and an unchanged tile is not sent again.
_shown_tile: str | None = None


def time_text(moment: datetime.datetime) -> str:
    seconds = bool(app.settings.get("seconds", False))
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


@app.on_ready
def ready() -> None:
    render_tile()
    render_flyout()


@app.every(1.0)
def tick() -> None:
    render_tile()


@app.on_settings_changed
def settings_changed(_settings: dict) -> None:
    render_tile()


if __name__ == "__main__":
    app.run()

"""Markup for the Folder watch tile: pure functions from figures to HTML on the kit's kv-*
classes. Nothing here talks to korvel, so the functions can be tried in a plain Python shell."""

from html import escape

COVERS = ("progressRing", "statSplit", "basic")


def action(name: str, label: str, icon: str, value: str = "") -> str:
    """An icon-only button that sends `name` to the plugin; the title becomes the tooltip and
    the aria-label names it for screen readers."""
    data_value = f' data-value="{escape(value)}"' if value else ""
    return (
        f'<button type="button" class="kv-btn kv-btn--ghost kv-btn--icon kv-btn--sm" '
        f'data-action="{escape(name)}"{data_value} title="{escape(label)}" aria-label="{escape(label)}">'
        f'<i data-lucide="{escape(icon)}" aria-hidden="true"></i></button>'
    )


def size_text(size: int | None) -> str:
    if size is None:
        return "–"
    value = float(size)
    for unit in ("B", "KB", "MB", "GB"):
        if value < 1024 or unit == "GB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1024
    return f"{value:.1f} TB"


def percent_of(size: int | None, limit_gb: float) -> int | None:
    if size is None or limit_gb <= 0:
        return None
    return min(100, round(size / (limit_gb * 1024 ** 3) * 100))


def tile(cover: str, size: int | None, limit_gb: float, t) -> str:
    """The tile in one of the three covers; an unknown cover draws the basic one."""
    shown = size_text(size)
    percent = percent_of(size, limit_gb)
    if cover == "progressRing":
        value = "" if percent is None else str(percent)
        return (
            '<div class="kv-tile">'
            f'<div class="kv-chart-donut kv-gauge" data-chart="donut" data-value="{value}" data-kv-key="ring">'
            f'<span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">'
            f'{"–" if percent is None else percent}</span></span></div>'
            f'<div class="kv-tile-stack"><span>{escape(shown)}</span>'
            f'<span class="kv-muted">{escape(t("folder.tile.label"))}</span></div></div>'
        )
    if cover == "statSplit":
        return (
            '<div class="kv-tile kv-tile-split">'
            f'<div class="kv-tile-stack"><span>{escape(shown)}</span>'
            f'<span class="kv-muted">{escape(t("folder.tile.used"))}</span></div>'
            f'<div class="kv-tile-stack"><span>{"–" if percent is None else f"{percent}%"}</span>'
            f'<span class="kv-muted">{escape(t("folder.tile.ofLimit"))}</span></div></div>'
        )
    return (
        '<div class="kv-tile"><i data-lucide="folder" aria-hidden="true"></i>'
        f'<span class="kv-mono">{escape(shown)}</span></div>'
    )


def hover(folder: str, size: int | None, t) -> str:
    return (
        f'<div class="kv-stack kv-tight"><span class="kv-title">{escape(t("folder.name"))}</span>'
        f'<span class="kv-muted kv-text-s">{escape(folder)}</span><span>{escape(size_text(size))}</span></div>'
    )


def flyout(folder: str, size: int | None, limit_gb: float, measured: str, error: str | None, t) -> str:
    """Header with the refresh button, the figures (or the error), and a small settings form
    whose fields reach the `save` action as one object."""
    percent = percent_of(size, limit_gb)
    bar = "" if percent is None else f'<div class="kv-progress"><span style="width: {percent}%"></span></div>'
    if error:
        body = (
            '<div class="kv-alert kv-alert--warn"><div class="kv-alert__text">'
            f'<div class="kv-alert__title">{escape(t("folder.error.title"))}</div>'
            f'<span>{escape(error)}</span></div></div>'
        )
    elif size is None:
        body = f'<div class="kv-empty"><span class="kv-empty__text">{escape(t("folder.empty"))}</span></div>'
    else:
        body = (
            '<div class="kv-stat">'
            f'<span class="kv-stat__label">{escape(t("folder.used"))}</span>'
            f'<span class="kv-stat__value">{escape(size_text(size))}</span></div>'
            f'{bar}<span class="kv-muted kv-text-s">{escape(t("folder.measured", time=measured))}</span>'
        )
    form = (
        '<form class="kv-stack">'
        f'<label class="kv-field"><span class="kv-field__label">{escape(t("folder.field.folder"))}</span>'
        f'<input class="kv-input" type="text" data-field="folder" value="{escape(folder)}"></label>'
        f'<label class="kv-field"><span class="kv-field__label">{escape(t("folder.field.limit"))}</span>'
        f'<input class="kv-input" type="number" min="0" step="0.5" data-field="limitGb" value="{limit_gb:g}"></label>'
        f'<button type="submit" class="kv-btn kv-btn--primary" data-action="save">{escape(t("folder.save"))}</button>'
        '</form>'
    )
    return (
        '<div class="kv-card">'
        f'<div class="kv-header"><span class="kv-title">{escape(t("folder.name"))}</span>'
        f'<div class="kv-header-actions">{action("refresh", t("folder.refresh"), "refresh-cw")}</div></div>'
        f'<span class="kv-muted kv-text-s">{escape(folder)}</span>{body}<hr class="kv-divider">{form}</div>'
    )


def popup(folder: str, size: int | None, limit_gb: float, t) -> str:
    return (
        '<div class="kv-alert kv-alert--warn"><div class="kv-alert__text">'
        f'<div class="kv-alert__title">{escape(t("folder.popup.title"))}</div>'
        f'<span>{escape(t("folder.popup.text", folder=folder, size=size_text(size), limit=f"{limit_gb:g}"))}</span>'
        '</div></div>'
    )

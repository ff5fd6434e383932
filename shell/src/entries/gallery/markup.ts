// The gallery's plugin markup: every display widget and control of the kit, written as a
// plugin would write it, so it goes through the sanitizer like any render.
/** The flyout markup; `origin` is where the gallery page is served from (for its images). */
export const galleryFlyout = (origin: string): string => `
<div class="kv-stack">
  <header class="kv-header"><h2>Kit gallery</h2><span class="kv-badge kv-badge--ok">live</span></header>
  <div class="kv-card">
    <div class="kv-card__header"><i data-lucide="cpu"></i><span class="kv-card__title">Processor</span></div>
    <div class="kv-row">
      <div class="kv-chart-donut" data-chart="donut" data-value="62" data-kv-key="cpu"><span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">62%</span></span></div>
      <div class="kv-chart-donut" style="--kv-chart-v1: 30; --kv-chart-v2: 20; --kv-chart-v3: 10" role="img" aria-label="Disk use by kind"><span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">60%</span></span></div>
      <div class="kv-spark" data-chart="sparkline" data-points="3,5,4,8,6,9,7"></div>
      <span class="kv-kpi-value" data-kv-tween>12.5 °C</span>
    </div>
    <div class="kv-progress"><span style="width: 40%"></span></div>
  </div>
  <div class="kv-row kv-wrap">
    <button class="kv-btn kv-btn--primary" data-action="go">Primary</button>
    <button class="kv-btn kv-btn--ghost">Ghost</button>
    <button class="kv-btn kv-btn--danger">Danger</button>
    <button class="kv-btn kv-btn--icon" title="Refresh"><i data-lucide="refresh-cw"></i></button>
    <span data-badge="3" class="kv-icon-badge"><i data-lucide="bell"></i></span>
  </div>
  <div class="kv-row">
    <div data-clock="Europe/Berlin" class="kv-gauge"></div>
    <span class="kv-mono" data-clock-text="Asia/Kolkata" data-clock-format="offset"></span>
    <span class="kv-mono" data-clock-text="UTC" data-clock-format="week"></span>
  </div>
  <div class="kv-countdown" data-kv-countdown="2000-01-01T00:00:00Z">
    <span class="kv-countdown__segment"><span class="kv-countdown__value" data-kv-countdown-part="days">--</span><span class="kv-countdown__label">days</span></span>
    <span class="kv-countdown__done" data-kv-countdown-done>Countdown over</span>
  </div>
  <div data-carousel data-carousel-interval="3000"><div class="kv-card">Slide one</div><div class="kv-card">Slide two</div></div>
  <div data-rotator><span>First headline</span><span>Second headline</span></div>
  <div data-marquee style="max-width: 8rem">A long scrolling line of text that does not fit its box</div>
  <div data-tabs>
    <div class="kv-tabs"><button class="kv-tab" data-tab="day">Day</button><button class="kv-tab" data-tab="week">Week</button></div>
    <div data-tab-panel="day">Today's panel</div><div data-tab-panel="week">This week's panel</div>
  </div>
  <form class="kv-field-stack">
    <label class="kv-field"><span class="kv-field__label">Fruit</span>
      <select data-field="fruit"><option>apple</option><option>banana</option><option>blueberry</option><option>cherry</option></select>
    </label>
    <div class="kv-daterange" data-kv-daterange><input class="kv-input" data-field="from" aria-label="From" placeholder="from"><span class="kv-daterange__sep">–</span><input class="kv-input" data-field="to" aria-label="To" placeholder="to"></div>
    <div class="kv-taginput" data-kv-taginput="tags"><input class="kv-taginput__input" aria-label="Tags"></div>
    <div class="kv-otp" data-kv-otp><input aria-label="Digit 1"><input aria-label="Digit 2"><input aria-label="Digit 3"><input aria-label="Digit 4"></div>
    <div class="kv-number" data-kv-number><button type="button" class="kv-number__btn" data-kv-number-down aria-label="Less">−</button><input type="number" min="0" max="9" value="4" aria-label="Count"><button type="button" class="kv-number__btn" data-kv-number-up aria-label="More">+</button></div>
    <div class="kv-range-wrap" data-kv-range data-kv-range-unit="%"><input type="range" value="30" aria-label="Volume"><span class="kv-range-wrap__bubble"></span></div>
    <div class="kv-copy-group"><code id="token">abc-123</code><button type="button" class="kv-btn kv-btn--sm kv-copy" data-kv-copy="#token">Copy</button></div>
  </form>
  <div class="kv-table-wrap">
    <table class="kv-table kv-table--striped"><thead><tr><th data-kv-sort>Disk</th><th data-kv-sort="number">Used</th></tr></thead>
    <tbody><tr><td>home</td><td>120 GB</td></tr><tr><td>data</td><td>—</td></tr><tr><td>boot</td><td>0.4 GB</td></tr></tbody></table>
  </div>
  <div class="kv-field-stack">
    <label for="when">When</label><input id="when" type="date" data-kv-temporal data-field="when" value="2026-04-02">
    <div data-kv-multiselect><button type="button" class="kv-multiselect__toggle">Days</button><span class="kv-multiselect__placeholder">No days</span>
      <div class="kv-multiselect__panel"><label class="kv-check"><input type="checkbox" value="mo"> Monday</label><label class="kv-check"><input type="checkbox" value="tu"> Tuesday</label></div></div>
    <div data-kv-combobox><input class="kv-input" list="cities" aria-label="City"><datalist id="cities"><option value="Berlin"></option><option value="Bern"></option><option value="Oslo"></option></datalist></div>
  </div>
  <div class="kv-lightbox-grid" data-kv-lightbox>
    <a class="kv-lightbox-grid__item" href="${origin}/favicon.png"><img src="${origin}/favicon.png" alt="Logo"></a>
    <a class="kv-lightbox-grid__item" href="${origin}/favicon.png"><img src="${origin}/favicon.png" alt="Logo again"></a>
  </div>
  <div data-kv-context class="kv-card">Right-click here
    <div class="kv-context-menu" role="menu"><button role="menuitem">Pin</button><button role="menuitem">Hide</button></div>
  </div>
  <dialog data-kv-command class="kv-command" open aria-label="Commands"><div class="kv-command__header"><input class="kv-command__input" aria-label="Search commands"></div>
    <div class="kv-command__list"><button class="kv-command__item">Open file</button><button class="kv-command__item">Quit</button><p class="kv-command__empty">No command</p></div></dialog>
  <div class="kv-dropdown" data-kv-dropdown>
    <button class="kv-btn" data-kv-dropdown-toggle>Menu</button>
    <div class="kv-dropdown__menu" role="menu"><button class="kv-dropdown__item" role="menuitem">Rename</button><button class="kv-dropdown__item kv-dropdown__item--danger" role="menuitem">Delete</button></div>
  </div>
</div>`;

export const GALLERY_TILE = `<div class="kv-tile"><i data-lucide="sun"></i><div class="kv-tile-stack"><span>21 °C</span><span>Berlin</span></div></div>`;

// The page commands and the shapes of their arguments, as the native command table
// declares them (app/commands/command_table.cpp). Written from the table: a test holds
// this file to it and writes it anew when run with KORVEL_WRITE_COMMAND_TYPES=1
// (ctest -R CommandTypes). Not edited by hand.

/** The arguments of a command that takes none. */
export type NoArguments = Record<string, never>;

/** Every page command by name, with the record its arguments decode into. */
export interface CommandArguments {
  bar_reply: { reply: unknown; };
  check_update: NoArguments;
  choose_settings_file: { purpose: 'themeImport' | 'themeSave' | 'pluginZip'; suggested?: string | null; };
  close_context_menu: { generation?: number | null; };
  close_flyout: { generation?: number | null; };
  close_settings: NoArguments;
  close_surface: NoArguments;
  close_tooltip: { generation?: number | null; };
  delete_theme: { name: string; };
  ensure_google_font: { id: string; };
  export_theme: { name: string; directory?: string | null; };
  finalize_overlay_clear: NoArguments;
  focus_bar: NoArguments;
  font_list: { query?: string | null; source?: 'system' | 'google' | null; monospaced?: boolean | null; limit?: number | null; };
  get_app_icon: { desktopId?: string | null; path?: string | null; };
  get_audio_settings: NoArguments;
  get_autostart_status: NoArguments;
  get_managed_popups: NoArguments;
  get_monitor_state: NoArguments;
  get_plugin_ui: NoArguments;
  get_plugins: NoArguments;
  get_reservation_status: NoArguments;
  get_runtime_status: NoArguments;
  get_shortcuts: NoArguments;
  get_surface_context: NoArguments;
  get_system_settings: NoArguments;
  get_theme_export_dir: NoArguments;
  get_ui_state: NoArguments;
  import_theme: { path: string; overwrite: boolean; };
  inspect_plugin_zip: { path: string; };
  install_plugin_zip: { path: string; archiveSha256: string; previousDigest?: string | null; };
  install_update: { expectedVersion: string; };
  launch_shortcut: { id: string; };
  legal_accept: NoArguments;
  legal_decline: NoArguments;
  legal_status: NoArguments;
  list_apps: { query?: string | null; };
  list_plugins: NoArguments;
  list_themes: NoArguments;
  markup_checked: { pluginId: string; tileId: string; generation: number; };
  measure_context_menu: { measure: unknown; };
  measure_flyout: { measure: unknown; };
  measure_tooltip: { measure: unknown; };
  open_context_menu: { items: Array<unknown>; anchor: unknown; keepFlyout: boolean; };
  open_flyout: { tileId: string; mode: string; trigger: { x: number; y: number; w: number; h: number; }; };
  open_settings: { group: string; };
  open_tooltip: { text: string; trigger: { x: number; y: number; w: number; h: number; }; };
  open_url: { url: string; };
  pin_flyout: { generation: number; replaceContent: boolean; };
  pin_shortcut: { desktopId?: string | null; path?: string | null; url?: string | null; label?: string | null; index?: number | null; separator?: boolean | null; };
  pin_special_shortcut: { special: 'computer' | 'trash'; };
  plugin_action: { pluginId: string; tileId: string; action: string; value?: unknown | null; popupInstanceId?: number | null; };
  popup_event_report: { instanceId: number; state: string; };
  remove_plugin: { pluginId: string; };
  request_reservation_access: NoArguments;
  retry_provisioning: NoArguments;
  save_custom_theme: { name: string; overwrite: boolean; };
  save_theme_copy: { name: string; overwrite: boolean; path: string; };
  set_autostart: { enabled: boolean; };
  set_bar_geometry: { position: 'top' | 'bottom'; rect: { x: number; y: number; w: number; h: number; }; surface: unknown; };
  set_bar_revealed: { revealed: boolean; durationMs: number; visibleHeight: number; };
  set_input_shape: { rects: Array<{ x: number; y: number; w: number; h: number; }>; };
  set_notification_measure: { measure: unknown; };
  set_overlay_pointer: { inside: boolean; };
  show_notice: { key: string; ttlMs: number; };
  stage_notification_update: NoArguments;
  store_detail: { kind: 'plugin' | 'theme'; id: string; };
  store_install_plugin: { id: string; expectedVersion: string; confirmModified: boolean; };
  store_install_theme: { name: string; expectedVersion: string; };
  store_overview: NoArguments;
  store_refresh: NoArguments;
  store_theme_preview: { name: string; expectedCommit: string; };
  surface_ready: { devicePixelRatio: number; };
  take_plugin_ui: NoArguments;
  theme_file_document: { name: string; };
  toggle_settings: NoArguments;
  ui_log: { level: string; message: string; fields?: unknown | null; pluginId?: string | null; };
  unpin_shortcut: { id: string; };
  update_config: { path: string; value: unknown; };
  write_theme_copy: { path: string; document: string; };
}

export type CommandName = keyof CommandArguments;

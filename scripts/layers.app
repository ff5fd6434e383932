app: app/commands app/lifecycle app/platform app/process app/services app/setup app/store_http app/updater app/webshell core/base core/config core/logging core/plugins
app/autostart: app/process app/services core/base core/config
app/commands: app/services app/surfaces app/webshell core/base core/config core/i18n core/json core/legal core/plugins tests/support
app/desktop: app/services core/base core/plugins
app/lifecycle: app/commands app/platform app/process app/services app/surfaces app/webshell core/base core/logging
app/mcp: app/desktop core/base core/plugins core/providers
app/platform: core/shortcuts
app/platform/linux: app/platform app/webshell core/base
app/process: core/base core/plugins
app/services: app/process app/webshell core/base core/embed core/plugins core/shortcuts
app/setup: app/autostart app/commands app/desktop app/mcp app/platform app/process app/services app/store_http app/surfaces app/tray app/webshell core/base core/config core/embed core/i18n core/legal core/plugins core/providers core/shortcuts core/store
app/store_http: core/base core/store
app/surfaces: app/webshell core/base core/config
app/tray: app/autostart app/platform app/services app/surfaces app/webshell core/base core/config core/plugins core/providers
app/updater: app/services app/webshell
app/webshell: app/platform core/base

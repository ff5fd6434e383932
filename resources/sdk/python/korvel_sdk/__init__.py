"""The korvel plugin SDK.

A plugin is a process that korvel starts and talks to in JSON-RPC 2.0, one message per
line on standard input and output. This module hides that: create one ``Plugin``, register
handlers with its decorators, call ``run()``.

    from korvel_sdk import Plugin

    app = Plugin()

    @app.on_ready
    def ready():
        app.render("main", "tile", "<div class='kv-title'>Hello</div>")

    app.run()

Handlers run one at a time under one lock (the handler lock), so plugin code never has to
guard its own state against itself. Long work belongs in a thread of its own that calls
``render`` when done; rendering and logging are safe from any thread. There is no shutdown
hook: korvel may end the process at any time after asking it to stop, so keep files
consistent with atomic writes.
"""

from ._plugin import Plugin, PluginError

__all__ = ["Plugin", "PluginError"]
__version__ = "1.0.0"

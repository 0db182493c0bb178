// What Quorbel's tests ask GNOME Shell on their private headless desktop, over the
// session bus (org.quorbel.TestShell): the windows as the shell has them, placing and
// activating one, and the shell's own picture of the screen (no pointer). GNOME keeps
// these to itself (its Introspect and Screenshot services answer only its own programs);
// an extension is the shell's way to let a test in.
'use strict';

const { Gio, GLib, Shell } = imports.gi;

const IFACE = `
<node>
  <interface name="org.quorbel.TestShell">
    <method name="Windows">
      <arg type="s" direction="out" name="json"/>
    </method>
    <method name="Place">
      <arg type="u" direction="in" name="pid"/>
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Activate">
      <arg type="u" direction="in" name="pid"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Screenshot">
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="s" direction="in" name="file"/>
      <arg type="b" direction="out" name="done"/>
    </method>
  </interface>
</node>`;

// The shell shows a new window growing out of a sliver at its bottom edge and fading in
// (150 ms, longer on a busy machine): until that ends, a click meant for the window lands
// on whatever lies beneath, which then comes up over it.
function settled(actor) {
    return actor.opacity === 255 && actor.scale_x === 1 && actor.scale_y === 1 &&
        !['opacity', 'scale-x', 'scale-y'].some(p => actor.get_transition(p));
}

function rect(r) {
    return { x: r.x, y: r.y, width: r.width, height: r.height };
}

class TestShell {
    enable() {
        // How often each window has been shown: a dialog that hides and comes back
        // (a new state of it) shows as a new count.
        this._shown = new Map();
        this._created = global.display.connect('window-created',
            (display, window) => this._track(window));
        for (const actor of global.get_window_actors())
            this._track(actor.meta_window);
        this._impl = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._impl.export(Gio.DBus.session, '/org/quorbel/TestShell');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session,
            'org.quorbel.TestShell', Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._impl.unexport();
        global.display.disconnect(this._created);
        this._shown.clear();
    }

    _track(window) {
        const id = window.get_id();
        if (!this._shown.has(id))
            this._shown.set(id, window.get_compositor_private()?.visible ? 1 : 0);
        window.connect('shown', () => this._shown.set(id, (this._shown.get(id) ?? 0) + 1));
        window.connect('unmanaged', () => this._shown.delete(id));
    }

    _windowOf(pid) {
        return global.get_window_actors().map(a => a.meta_window)
            .find(w => w.get_pid() === pid);
    }

    Windows() {
        const focus = global.display.get_focus_window();
        return JSON.stringify(global.get_window_actors().map(actor => {
            const w = actor.meta_window;
            return {
                id: w.get_id(),
                pid: w.get_pid(),
                title: w.get_title() ?? '',
                frame: rect(w.get_frame_rect()),
                buffer: rect(w.get_buffer_rect()),
                focused: w === focus,
                visible: actor.visible && !w.minimized,
                settled: settled(actor),
                shown: this._shown.get(w.get_id()) ?? 0,
            };
        }));
    }

    Place(pid, x, y) {
        const w = this._windowOf(pid);
        if (!w)
            return false;
        w.move_frame(true, x, y);
        return true;
    }

    Activate(pid) {
        const w = this._windowOf(pid);
        if (!w)
            return false;
        w.activate(global.get_current_time());
        return true;
    }

    async ScreenshotAsync(params, invocation) {
        let [x, y, width, height, path] = params;
        if (width <= 0 || height <= 0)
            [x, y, width, height] = [0, 0, global.screen_width, global.screen_height];
        try {
            const stream = Gio.File.new_for_path(path).replace(null, false,
                Gio.FileCreateFlags.NONE, null);
            await new Shell.Screenshot().screenshot_area(x, y, width, height, stream);
            stream.close(null);
            invocation.return_value(new GLib.Variant('(b)', [true]));
        } catch (e) {
            logError(e, 'Quorbel test desktop: screenshot');
            invocation.return_value(new GLib.Variant('(b)', [false]));
        }
    }
}

function init() {
    return new TestShell();
}

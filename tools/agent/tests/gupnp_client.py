# A GUPnP 1.6 control point's set-up, for the tests and benchmarks that
# meet a media server as a network player would (upnp_control_point.py,
# bench/upnp_listing.py): media servers found by friendly name on one
# interface, actions called with their faults kept, DIDL-Lite read by
# GUPnP-AV's parser, every wait bounded.
import gi
gi.require_version('GUPnP', '1.6')
gi.require_version('GSSDP', '1.6')
gi.require_version('GUPnPAV', '1.0')
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

CDS = 'urn:schemas-upnp-org:service:ContentDirectory:1'
MEDIA_SERVER = 'urn:schemas-upnp-org:device:MediaServer:1'
BROWSE_ARGUMENTS = ['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount',
                    'SortCriteria']
RESULT_NAMES = ['Result', 'NumberReturned', 'TotalMatches', 'UpdateID']
RESULT_TYPES = [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT, GObject.TYPE_UINT]


def wait_for(condition, seconds):
    """Runs the main loop until condition() holds or seconds pass."""
    deadline = GLib.get_monotonic_time() + seconds * 1000000
    context = GLib.MainContext.default()
    while not condition() and GLib.get_monotonic_time() < deadline:
        context.iteration(False) or GLib.usleep(20000)
    return condition()


class MediaServers:
    """The media servers that announce themselves on one interface, by
    friendly name (the latest proxy of each)."""

    def __init__(self, interface):
        self.context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
        self.control_point = GUPnP.ControlPoint.new(self.context, MEDIA_SERVER)
        self.found = {}
        self.control_point.connect('device-proxy-available', self._available)
        self.control_point.set_active(True)

    def _available(self, _control_point, proxy):
        self.found[proxy.get_friendly_name()] = proxy

    def find(self, name, seconds):
        """The device proxy of the server named name, or None after seconds."""
        wait_for(lambda: name in self.found, seconds)
        return self.found.get(name)


def call(service, action_name, names, values, out_names, out_types, errors=None):
    """The action's out values, or None on a fault (its code appended to errors)."""
    gvalues = []
    for value in values:
        v = GObject.Value()
        if isinstance(value, int):
            v.init(GObject.TYPE_UINT)
            v.set_uint(value)
        else:
            v.init(GObject.TYPE_STRING)
            v.set_string(value)
        gvalues.append(v)
    action = GUPnP.ServiceProxyAction.new_from_list(action_name, names, gvalues)
    try:
        service.call_action(action, None)
        ok, results = action.get_result_list(out_names, out_types)
    except GLib.Error as error:
        if errors is not None:
            errors.append(error.code)
        return None
    return results if ok else None


def didl_objects(didl_text):
    """The containers and items of a DIDL-Lite document, in order."""
    if '<item' not in didl_text and '<container' not in didl_text:
        return []  # GUPnP's parser refuses a DIDL-Lite without objects
    objects = []
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect('object-available', lambda _p, o: objects.append(o))
    parser.parse_didl(didl_text)
    return objects


def browse(service, object_id, flag, start=0, count=0, errors=None):
    """(objects, NumberReturned, TotalMatches); (None, 0, 0) on a fault."""
    out = call(service, 'Browse', BROWSE_ARGUMENTS, [object_id, flag, '*', start, count, ''],
               RESULT_NAMES, RESULT_TYPES, errors)
    if out is None:
        return None, 0, 0
    return didl_objects(out[0]), out[1], out[2]

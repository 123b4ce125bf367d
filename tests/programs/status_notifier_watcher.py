'''A StatusNotifierWatcher as a desktop's panel provides it, for tray tests.

Registered items are kept in RegisteredStatusNotifierItems. A host is there unless the parameters
say {"host": false}; the mock's SetHostRegistered(b) lets a host come or go, announced as a
real watcher announces it.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'IsStatusNotifierHostRegistered': dbus.Boolean(parameters.get('host', True)),
        'ProtocolVersion': dbus.Int32(0),
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '',
         'self.Set("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", '
         'self.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems") + [args[0]]); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", [args[0]])'),
        ('RegisterStatusNotifierHost', 's', '', 'self.SetHostRegistered(True)'),
    ])


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetHostRegistered(self, registered):
    # Only the watcher's own signals, as KDE's watcher sends them: no PropertiesChanged.
    self.props[MAIN_IFACE]['IsStatusNotifierHostRegistered'] = dbus.Boolean(registered)
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierHostRegistered' if registered else 'StatusNotifierHostUnregistered',
                    '', [])

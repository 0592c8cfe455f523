"""The object model of the Kel management API, from Python.

Every type of the catalogue is a class of its namespace's module
(kel.vm.ConfigSpec, kel.vm.device.VirtualDisk, kel.fault.FileFault), made
from the type registry on first use.
"""
from ._kel import *  # noqa: F401,F403  (the extension's public names)

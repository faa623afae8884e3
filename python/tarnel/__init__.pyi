# stubs: later

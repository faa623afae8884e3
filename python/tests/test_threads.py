"""Threads: the whole-buffer calls run without the interpreter lock, each
thread on a host of its own, and give what one thread gives."""

import random
import threading

import tarnel


def buffers(count):
    rnd = random.Random(8)
    pieces = [b"x = 1", b" ' c", b": y = 2", b' "a:b" ', b" rem z", b"Dim q%", b"\t", b"foo.bar"]
    made = []
    for index in range(count):
        lines = [b"".join(rnd.choice(pieces) for _ in range(rnd.randrange(8))) for _ in range(20000 + index)]
        made.append(b"\r\n".join(lines) + b"\n")
    return made


def answers(data):
    return (tarnel.strip_comments(data), tarnel.statement_counts(data), tarnel.statements_of(data),
            tarnel.identifiers_of(data), tarnel.grep(data, b"foo"), tarnel.strip_comment(data[:200]))


def test_eight_threads_give_what_one_thread_gives():
    data = buffers(8)
    alone = [answers(d) for d in data]
    together = [None] * len(data)
    start = threading.Barrier(len(data))

    def work(index):
        start.wait()
        for _ in range(3):
            together[index] = answers(data[index])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(data))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone


def test_a_ctypes_host_on_the_same_thread_keeps_its_table(tmp_path):
    # Another host of the same library on the thread: each call of the
    # package puts it back.
    import ctypes

    library = ctypes.CDLL(tarnel.library_path)
    library.tarnel_thread_host.restype = ctypes.c_void_p

    class Services(ctypes.Structure):
        _fields_ = [("context", ctypes.c_void_p)] + [("service%d" % i, ctypes.c_void_p) for i in range(6)]

    table = Services(ctypes.c_void_p(1234), *[ctypes.c_void_p(1 + i) for i in range(6)])
    assert library.tarnel_set_thread_host(ctypes.byref(table)) == 1
    try:
        assert tarnel.strip_comment(b"a ' b") == b"a"
        assert tarnel.strip_comments(b"a ' b\n") == b"a\n"
        installed = Services.from_address(library.tarnel_thread_host())
        assert installed.context == 1234
    finally:
        library.tarnel_set_thread_host(None)

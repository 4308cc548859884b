"""Model files of the engine's forecasters: concurrent saves, loads racing a writer that renames
new files into place, long names, and the errors of a save that the file system refuses."""

import os
import stat
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _trained(n, model=None):
    model = model if model is not None else forecasters.arima()
    y = 10 + np.sin(np.arange(n) * 0.7) + np.random.default_rng(n).standard_normal(n) * 0.1
    model.update_model(list(range(n)), [float(v) for v in y])
    return model


def test_threads_saving_one_model_to_one_path_each_write_a_whole_file(tmp_path):
    model = _trained(80)
    path = tmp_path / "shared.qtse"
    errors = []
    start = threading.Barrier(8)

    def save_many():
        start.wait()
        for _ in range(40):
            try:
                model.save(str(path))
            except Exception as exc:  # noqa: BLE001 - collected and reported below
                errors.append(exc)

    threads = [threading.Thread(target=save_many) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert [p.name for p in tmp_path.iterdir()] == ["shared.qtse"]
    assert forecasters.load(str(path)).forecast_at(85) == model.forecast_at(85)


_REPLACER = textwrap.dedent(
    """
    import os, sys
    target, stop, texts = sys.argv[1], sys.argv[2], [open(p, "rb").read() for p in sys.argv[3:]]
    tmp = target + ".writer" + str(os.getpid())
    for i in range(200000):
        if i % 64 == 0 and os.path.exists(stop):
            break
        with open(tmp, "wb") as f:
            f.write(texts[i % len(texts)])
        os.replace(tmp, target)
    """
)


def test_loads_while_other_processes_replace_the_file_read_one_whole_model(tmp_path):
    # Files of very different lengths: a reader that took the size of one and read the other
    # would come up short or cut the checksum line.
    small, large = _trained(60), _trained(2000, forecasters.hws(samples_per_season=12, initial_training_seasons=4))
    small.save(str(tmp_path / "small.qtse"))
    large.save(str(tmp_path / "large.qtse"))
    assert (tmp_path / "large.qtse").stat().st_size != (tmp_path / "small.qtse").stat().st_size
    target, stop = tmp_path / "target.qtse", tmp_path / "stop"
    small.save(str(target))
    expected = {small.forecast_at(2100), large.forecast_at(2100)}
    writers = [
        subprocess.Popen(
            [sys.executable, "-c", _REPLACER, str(target), str(stop), str(tmp_path / "small.qtse"),
             str(tmp_path / "large.qtse")]
        )
        for _ in range(2)
    ]
    try:
        seen = set()
        for _ in range(400):
            seen.add(forecasters.load(str(target)).forecast_at(2100))
        assert seen <= expected
    finally:
        stop.touch()
        for w in writers:
            w.wait(timeout=60)


def test_a_name_near_the_file_system_limit_saves_and_loads(tmp_path):
    model = _trained(50)
    path = tmp_path / ("m" * 245 + ".qtse")
    model.save(str(path))
    model.save(str(path))
    assert [p.name for p in tmp_path.iterdir()] == [path.name]
    assert forecasters.load(str(path)).forecast_at(55) == model.forecast_at(55)


def test_a_save_below_a_regular_file_is_a_value_error_with_the_os_reason(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(ValueError, match="Not a directory"):
        _trained(50).save(str(blocker / "m.qtse"))
    with pytest.raises(ValueError, match="No such file or directory"):
        forecasters.load(str(tmp_path / "missing.qtse"))


def test_a_write_the_file_system_cuts_short_is_a_value_error_with_the_os_reason(tmp_path):
    # A file-size limit makes the write fail as a full disk would (EFBIG in place of ENOSPC),
    # in a child process so that the limit binds nothing else.
    old = tmp_path / "m.qtse"
    _trained(50).save(str(old))
    before = old.read_bytes()
    code = textwrap.dedent(
        f"""
        import resource, signal
        import numpy as np
        from quilta_ts_libs.deps.pavi import forecasters
        model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
        model.update_model(list(range(3000)), [float(v) for v in np.sin(np.arange(3000))])
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            model.save({str(old)!r})
        except ValueError as exc:
            print("ValueError:", exc)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert "ValueError:" in out.stdout and "File too large" in out.stdout, out.stdout
    # The old file is whole and nothing is left beside it.
    assert old.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["m.qtse"]


# ------------------------------------------- the file's mode, a link at the path, killed saves

def _file_cases():
    """(mode of the file there before or None, umask, how the path is reached) over seeded draws."""
    rng = np.random.default_rng(142)
    modes = [None, 0o600, 0o640, 0o644, 0o660, 0o400, 0o755]
    umasks = [0o022, 0o077, 0o027, 0o002]
    ways = ["path", "absolute link", "relative link", "two links", "dangling link"]
    return [(modes[rng.integers(len(modes))], umasks[rng.integers(len(umasks))], way)
            for way in ways for _ in range(4)]


@pytest.mark.parametrize("mode,umask,way", _file_cases())
def test_a_save_keeps_the_files_mode_and_writes_through_a_link(tmp_path, mode, umask, way):
    # The file replaced keeps its mode (a model kept private stays private); a new file takes the
    # umask; a link at the path keeps naming the file, which holds the new model.
    model, older = _trained(60), _trained(40)
    real = tmp_path / "models" / "m.qtse"
    real.parent.mkdir()
    if mode is not None and way != "dangling link":
        older.save(str(real))
        real.chmod(mode)
    path = tmp_path / "m.qtse"
    if way == "path":
        path = real
    elif way == "absolute link":
        path.symlink_to(real)
    elif way in ("relative link", "dangling link"):
        path.symlink_to(os.path.join("models", "m.qtse"))
    else:
        (tmp_path / "hop").symlink_to(real)
        path.symlink_to("hop")
    previous = os.umask(umask)
    try:
        model.save(str(path))
    finally:
        os.umask(previous)
    assert path.is_symlink() == (way != "path")
    assert real.is_file() and not real.is_symlink()
    expected = mode if mode is not None and way != "dangling link" else 0o666 & ~umask
    assert stat.S_IMODE(real.stat().st_mode) == expected
    assert forecasters.load(str(path)).forecast_at(65) == model.forecast_at(65)
    assert sorted(p.name for p in real.parent.iterdir()) == ["m.qtse"]


_HOLDER = textwrap.dedent(
    """
    import fcntl, os, sys, time
    path, hold = sys.argv[1], sys.argv[2] == "hold"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b"half a model")
    if hold:
        fcntl.flock(fd, fcntl.LOCK_EX)
    print("ready", flush=True)
    time.sleep(600)
    """
)


@pytest.mark.parametrize("seed", range(4))
def test_the_next_save_removes_its_own_killed_temporaries_and_no_others(tmp_path, seed):
    # A save writes its temporary in one of a few slots beside its target (`<name>.tmp.<k>`),
    # locked while its writer lives. Slots of killed writers (their lock dropped with them) go
    # at the next save of the same file; a slot whose writer holds its lock stays, and so do
    # other files' slots, names of another form, and the unlocked temporaries that writers of
    # the earlier name form (`.tmp-<pid>-<n>`) may be writing beside this one at this moment.
    rng = np.random.default_rng(seed)
    path = tmp_path / ("m" * 245 + ".qtse" if seed == 3 else "m.qtse")
    _trained(30).save(str(path))
    name = path.name

    def cut(suffix, room=255):
        return name[:room - len(suffix)] + suffix

    def slot(k):
        return name[:246] + ".tmp.%d" % k

    slots = [int(k) for k in rng.permutation(7)[:5]]
    killed, running = [slot(k) for k in slots[:3]], [slot(k) for k in slots[3:]]
    earlier = [cut(".tmp-%x-%x" % (pid, int(rng.integers(1 << 16))))
               for pid in (os.getpid(), 1, int(rng.integers(2, 1 << 22)))]
    others = earlier + ["other.qtse.tmp.0", "other.qtse.tmp-1f-2"] + [
        cut(s) for s in (".tmp.x", ".tmp.-1", ".tmp-12", ".bak")]
    for other in others:
        (tmp_path / other).write_text("user's")
    holders = []
    try:
        for names, how in ((killed, "drop"), (running, "hold")):
            for n in names:
                holder = subprocess.Popen([sys.executable, "-c", _HOLDER, str(tmp_path / n), how],
                                          stdout=subprocess.PIPE, text=True)
                assert holder.stdout.readline().strip() == "ready"
                if how == "drop":
                    holder.kill()
                    holder.wait()
                else:
                    holders.append(holder)
        model = _trained(70)
        model.save(str(path))
        left = sorted(p.name for p in tmp_path.iterdir())
        assert left == sorted([name] + running + others)
        assert forecasters.load(str(path)).forecast_at(75) == model.forecast_at(75)
    finally:
        for holder in holders:
            holder.kill()
            holder.wait()
    _trained(20).save(str(path))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name] + others)


@pytest.mark.parametrize("name", ["mo\0del", "m\0", "\0", "a/\0/b"])
def test_a_model_file_path_holding_a_nul_character_is_refused(tmp_path, name):
    # The engine would take the path only up to the NUL: another file, and a link to itself left
    # beside it. Refused as the system's own file calls refuse it, nothing written.
    path = os.path.join(tmp_path, name)
    for call in (lambda: forecasters.arima().save(path), lambda: forecasters.load(path)):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    assert os.listdir(tmp_path) == []

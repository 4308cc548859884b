"""Writing beside a target and moving into place, for every save of the library.

A save writes its file or directory under a temporary name in the target's own folder and
renames it onto the target once it is complete, so a reader of the target sees the old content
or the new, never a mix, and a save that is killed or fails (a full disk) leaves the old content
in place. The temporary names are recognisable: the target's name, hidden, followed by
".~<writer pid>-<6 hex>.<kind>" and never longer than the folder allows.

The path a save writes is the one the kernel would take its path to (`link_target`): links are
followed one by one, each held to the kernel's rule for links in sticky world-writable folders,
and a ".." is taken from where the links before it lead, never cut from the text with the name
before it (which would name another folder where that name is a link). A path that names a
character or block device, a FIFO or a socket, or a link to one, is refused before anything is
written (`check_replaceable`, also run by `held_temporary`): the rename would put a file in the
node's place. A load (`reading`), and the names beside a target that loads and saves look for
(`temporary_path`, `swap_mark`), take such a path as `walked_path` spells it, so that a load of
a path reads the entry that a save of the same path writes; a path with no ".." after a link is
handled as its text says.

A save is done once its content is renamed onto the target. Writers of one target need no
coordination: the last to move in wins, and a save that a later writer's replaced right after
is still a save that succeeded. A save fails only when its own work never reached the target:
someone else removed its temporary before the rename. A work directory is told from another
at its name by a token that the writer wrote into it (`Claim.made`), which a rename keeps,
never by inode numbers (some file systems number entries by their path, so that a rename
changes the number); the token goes once the directory is in place.

A writer holds its temporaries through a `Claim`: a lock file of the same name with the kind
"lock", locked (an advisory `fcntl` lock) for as long as the temporaries live. The kernel drops
that lock when the writer ends, however it ends, and every process that sees the file sees the
lock, whatever its process id space (another container, another host on shared storage). So
`remove_leftovers`, run by the next save into that folder, removes exactly the temporaries whose
lock nobody holds, and never those of a writer that still runs. Temporaries that carry no lock
file (written by earlier versions of the library) are removed once they are older than
`LEFTOVER_AGE`. A leftover that holds the only copy of a target (the old content moved aside by
a save killed before the new content arrived) is put back instead of being removed.

The lock is this module's own means, never a reason for a save to fail. Where the file system
gives no lock (NFS without its lock service: ENOLCK), or refuses every lock as held by another,
a claim goes without one and leaves no lock file: its temporaries are then judged by their age,
as where the system has no advisory locks at all, and a warning names the folder once. What the
lock file would record for a move into a directory (`replace_entries`) is then kept in the
directory that receives the old entries, so that a clean-up still tells them from a target's
old content moved aside beside it and puts them back. Without a lock nothing tells a killed
writer from a slow one, so a killed save there is undone by the first clean-up once its
leftovers are `LEFTOVER_AGE` old (except the old module that a swap moved aside, whose own lock
still tells, where directories' locks work: see below); a save into the same target before then
writes its own content as usual but does not carry over old entries that the killed save had
moved aside.
Writers of other hosts (and other mounts of the same storage) are seen only where the file system
forwards locks between them; where each keeps its locks to itself, a clean-up there may take
a running save's temporaries, and that save then fails with an error rather than losing
anything.

Within one process the locks never conflict, so this process's own lock files are known to it
by device and inode; creating and locking a lock file and recording it as this process's own
is one section with the clean-ups' probes of lock files, so that no clean-up in another thread
takes a claim in the making.

Where a directory cannot be swapped (a mount point), `replace_entries` moves a new module into
the directory itself entry by entry, its last entry (the one that makes it loadable) last, in
one rename over the old one; the old entries wait in a directory inside it until the move is
complete. The move happens while its writer holds the directory's own lock (`flock` of the
directory, `moving_into`), with a record of it in the directory (`MOVE_RECORD`), created
exclusively before the first entry moves and removed once the last is in. So a second writer
waits and then moves its whole save in; a load through `reading` shares the lock, so that it
waits for a move under way and reads the old content or the new, never a mix; and a holder of
the lock that finds a record knows that its writer was killed midway. The clean-up (the next
save, or the next load) then puts the old entries back, or removes them once the last entry
had left the work directory (the move had finished); an undo runs under the lock, so that it
puts back only what its own move had taken aside, and it does so at once, whatever the claims'
own locks (which may fail where the directory's do not) or their age tell. Where the file
system gives no lock at all, the record names its writer (host, process id space, process id
and start time): a writer or load of the same host that finds that process ended takes the
record over and settles the move (a load that cannot write there settles nothing: it reads the
old content from a copy); one that finds it running refuses its save (a load waits for it); a
record it cannot judge (another host's or container's) refuses the save, and the load after a
short wait, with an error that says the earlier save may have been killed and names what to
remove.

The swap road holds the same lock: a save takes the target's lock exclusively before it reads
the old module (the entries it carries over) and keeps it through the swap (and through the
move entry by entry that follows where the swap is refused), so a load, which holds it shared
and reads the directory that the path names once it holds it, finds the old module or the new
one whole. A save that has to wait for the lock holds the directory's turnstile meanwhile
(`TURNSTILE`, an empty directory inside it), which every new load passes first: loads that come
after a waiting save wait behind it, and neither side starves. No child made by fork keeps a
load's or a save's lock, or the turnstile: it closes its copies of their descriptors.
Where the file system cannot exchange two directories in one step (NFS, sshfs, FUSE's high-level
library), the swap takes two renames, the old module aside under the claim's `.old` name, then
the new one into place, and the save holds the old module's lock until it ends. A save killed
between the two leaves no module at the path: a load that finds it missing settles that save as
the next save's clean-up does, sharing its code (the old module goes back, the killed save's
work goes), once its writer is known gone: nobody holds its lock file, or, without one (fcntl
locks failing), the old module's own lock. The settling holds the old module's lock
exclusively, so two loads and a save settle it once; a load that cannot write there reads the
old module where it lies, holding its lock shared, and changes nothing.
Before its first rename the save makes the target's swap mark (`names.swap_mark`, a file beside it
of a name the target's own fixes) and holds the mark's lock shared to its end; the mark goes once
nothing of a swap of the target is left and no save is in its swap (under its exclusive lock). A
load of a missing path looks beside it only where that mark exists (one lookup, never a listing),
and a load of a module that is there settles, without waiting, what killed swaps left beside it
only where it finds the mark (a reader that read an old module aside holds it; the last such
reader that can write settles it as it lets go, else the next load or save). Old modules of
several killed swaps are settled newest first, by the time the file system recorded as each
one's change (the rename that moved it aside): the old module of the latest swap goes back, an
older one never replaces it, and one that a later save superseded (a save that landed while it
waited aside records its name in the mark) never goes back at all, so a module its user removed
afterwards stays removed.
The same road serves a directory that holds a
mount below it (`mounts_at_or_below`; bind mounts of one file system count): a mount is never
moved, removed or emptied, the new entries of its name go into it one by one, and its other
entries stay. An entry that cannot be renamed at all (EXDEV: a directory of an overlay's lower
layer, as a model shipped in a container image) is copied aside whole before it is removed, so
a killed move still puts it back.

The parts, one road each: `names` (temporary names and the path helpers they share), `lockless`
(locks of files, and saves where the file system gives none), `claims` (claims of temporary names
and the tokens of work directories), `settling` (putting a killed save's old content back),
`mounts` (the table of mounts), `dirlock` (the lock of a directory that saves move entries
into), `leftovers` (the clean-ups), `swap` (a file or directory moved onto its target in one
step), `entries` (a directory saved into entry by entry) and `reading` (loads).
"""

from .claims import Claim, check_work_directory, held_temporary, unmark_work_directory
from .entries import moving_into, replace_entries
from .leftovers import remove_leftovers, remove_leftovers_inside
from .mounts import mounts_at_or_below
from .names import (LEFTOVER_AGE, MOVE_RECORD, check_replaceable, identity, is_entry_name, is_removed_while_open,
                    is_temporary_name, link_target, node_kind, remove_path, temporary_path, walked_path)
from .reading import reading
from .swap import replace_directory, replace_file

__all__ = ["temporary_path", "is_temporary_name", "remove_leftovers", "replace_directory", "remove_path",
           "LEFTOVER_AGE", "Claim", "held_temporary", "replace_file", "replace_entries", "link_target",
           "identity", "check_work_directory", "unmark_work_directory", "mounts_at_or_below",
           "remove_leftovers_inside", "reading", "moving_into", "MOVE_RECORD", "is_entry_name",
           "is_removed_while_open", "check_replaceable", "walked_path"]

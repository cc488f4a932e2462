"""The command line: rejected forms end with exit code 2 and only the parser's message; help and version exit 0."""

import pytest

from conftest import text

REJECTED = [
    ["--unknown"],
    ["-y"],
    ["positional"],
    ["--game-dir"],
    ["--game-dir", "--check"],
    ["--check=true"],
    ["--yes=false"],
    ["--allow-local-http=1"],
    ["--check", "--check"],
    ["--game-dir", "a", "--game-dir", "a"],
    ["--manifest-url", "https://a.example/", "--manifest-url=https://a.example/"],
    # An empty value never takes the next argument (which would drop --check and install).
    ["--cache-dir=", "--check", "--game-dir", "."],
    ["--manifest-url=", "--check", "--game-dir", "."],
    ["--game-dir", "", "--check"],
    # Windows-style options are unknown arguments on every system.
    ["/yes"],
    ["/game-dir:.", "--check"],
]


@pytest.mark.parametrize("args", REJECTED, ids=" ".join)
def test_rejected_command_line_exits_2_without_banner_or_pause(tool, args):
    result = tool.run(*args, input="\n")
    assert result.returncode == 2
    assert result.stdout == b""
    assert "Usage: kvr-mod-manager" in text(result.stderr)
    assert "ERREUR" not in text(result.stderr)


def test_manifest_url_that_is_not_utf8_is_rejected(tool):
    if tool.windows:
        pytest.skip("a Windows command line is UTF-16 and cannot carry invalid UTF-8 bytes")
    result = tool.run(b"--manifest-url=https://a.example/\xff".decode("utf-8", "surrogateescape"))
    assert result.returncode == 2
    assert result.stdout == b""


@pytest.mark.parametrize(
    "args,first_line",
    [
        (["--help"], "Installe et met a jour les mods de KVR Stormhald depuis le manifeste du serveur."),
        (["--version"], "kvr-mod-manager 0.1.0"),
    ],
)
def test_help_and_version_exit_0_on_stdout(tool, args, first_line):
    result = tool.run(*args)
    assert result.returncode == 0
    assert text(result.stdout).splitlines()[0] == first_line
    assert result.stderr == b""

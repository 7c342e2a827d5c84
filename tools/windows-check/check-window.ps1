# Starts the installed (or given) Vediz app with WebView2's DevTools endpoint on loopback and
# checks the page inside its window with check-page.mjs. Run from a clone of the repository on a
# Windows 10/11 machine with Node.js, after `npm --prefix ui ci`:
#
#   powershell -ExecutionPolicy Bypass -File tools\windows-check\check-window.ps1 [-App <quillon.exe>]
#
# The app keeps running afterwards for the checks by hand in the README; end it from the tray.
param(
  [string]$App = "",
  [int]$Port = 9229
)
$ErrorActionPreference = "Stop"
$repository = Resolve-Path (Join-Path $PSScriptRoot "..\..")

if ($App -eq "") {
  $App = Get-ChildItem -Path (Join-Path $env:LOCALAPPDATA "Programs") -Filter quillon.exe `
    -Recurse -ErrorAction SilentlyContinue | Select-Object -First 1 -ExpandProperty FullName
  if (-not $App) { throw "quillon.exe is not installed; give its path with -App" }
}
if (Get-Process -Name quillon -ErrorAction SilentlyContinue) {
  throw "the app is already running: end it from its tray menu first, so this start is the one checked"
}

# WebView2 reads extra browser arguments from this variable for the processes it starts; the
# endpoint listens on loopback only and lives as long as this app run.
$env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = "--remote-debugging-port=$Port"
$process = Start-Process -FilePath $App -PassThru
Remove-Item Env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS

$deadline = (Get-Date).AddSeconds(30)
while ($true) {
  if ($process.HasExited) { throw "the app ended with exit code $($process.ExitCode)" }
  try {
    Invoke-RestMethod -Uri "http://127.0.0.1:$Port/json/version" -TimeoutSec 2 | Out-Null
    break
  } catch {
    if ((Get-Date) -gt $deadline) { throw "no DevTools endpoint on port $Port after 30 s" }
    Start-Sleep -Milliseconds 500
  }
}

node (Join-Path $repository "tools\windows-check\check-page.mjs") --port $Port `
  --out (Join-Path $repository "test-output\windows-check")
exit $LASTEXITCODE

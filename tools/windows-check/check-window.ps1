# Starts the installed (or given) Vediz app with WebView2's DevTools endpoint on loopback and
# checks the page inside its window with check-page.mjs; then ends WebView2's browser process and
# checks the page again once the app has brought it back. Run from a clone of the repository on a
# Windows 10/11 machine with Node.js, after `npm --prefix ui ci`:
#
#   powershell -ExecutionPolicy Bypass -File tools\windows-check\check-window.ps1 [-App <quillon.exe>] [-WaitForQuit]
#
# The app keeps running afterwards for the checks by hand in the README; end it from the tray.
# With -WaitForQuit the script waits for that and checks that the app let WebView2's processes
# end before it did.
param(
  [string]$App = "",
  [int]$Port = 9229,
  [switch]$WaitForQuit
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

function Wait-Endpoint {
  $deadline = (Get-Date).AddSeconds(30)
  while ($true) {
    if ($process.HasExited) { throw "the app ended with exit code $($process.ExitCode)" }
    try {
      Invoke-RestMethod -Uri "http://127.0.0.1:$Port/json/version" -TimeoutSec 2 | Out-Null
      return
    } catch {
      if ((Get-Date) -gt $deadline) { throw "no DevTools endpoint on port $Port after 30 s" }
      Start-Sleep -Milliseconds 500
    }
  }
}

function Invoke-PageCheck([string]$Label) {
  node (Join-Path $repository "tools\windows-check\check-page.mjs") --port $Port `
    --out (Join-Path $repository "test-output\windows-check") --label $Label
  return $LASTEXITCODE
}

# WebView2's processes of this app name it on their command lines; the browser process is the one
# without a --type.
function Get-WebViewProcesses {
  Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe'" |
    Where-Object { $_.CommandLine -like "*--webview-exe-name=quillon.exe*" }
}

Wait-Endpoint
$failures = 0
if ((Invoke-PageCheck "first") -ne 0) { $failures++ }

$browser = Get-WebViewProcesses | Where-Object { $_.CommandLine -notlike "*--type=*" }
if (-not $browser) { throw "no WebView2 browser process of quillon.exe found" }
Write-Output "ending the WebView2 browser process $($browser.ProcessId); the app should bring the page back"
Stop-Process -Id $browser.ProcessId -Force
Start-Sleep -Seconds 2
Wait-Endpoint
if ((Invoke-PageCheck "after-browser-ended") -ne 0) { $failures++ }

if ($WaitForQuit) {
  # Kept to ASCII: Windows PowerShell reads a script without a byte-order mark in the ANSI code page.
  Write-Output "choose the quit item in the tray menu now (waiting up to 5 minutes)"
  if (-not $process.WaitForExit(300000)) { throw "the app did not end within 5 minutes" }
  $left = @(Get-WebViewProcesses)
  if ($left.Count -eq 0) {
    Write-Output "PASS  the app ended with exit code $($process.ExitCode) after WebView2's processes"
  } else {
    Write-Output "FAIL  WebView2 processes still running as the app ended: $($left.ProcessId -join ', ')"
    $failures++
  }
}
exit $failures

# Runs the test programs of the Windows build that exercise what Wine cannot show of the system:
# job objects and leaving them, replacing a file another program holds, reading a file another
# program writes, the instance lock under an access list that refuses this start, the loader
# passing over a planted nvml.dll, and the lending rules' sources as Windows answers them. Run
# from a clone of the repository on a Windows 10/11 machine, with the programs of
# build/windows/bin copied (or the build folder shared) there, from a plain PowerShell window:
#
#   powershell -ExecutionPolicy Bypass -File tools\windows-check\check-system.ps1 [-Bin <folder>]
#
# A host that runs its programs in a job object which forbids leaving it (some terminals and
# remote tools do) makes the breakaway case fail: the agent would stay in that job too.
param(
  [string]$Bin = ""
)
$ErrorActionPreference = "Stop"
$repository = Resolve-Path (Join-Path $PSScriptRoot "..\..")
if ($Bin -eq "") { $Bin = Join-Path $repository "build\windows\bin" }

$checks = @(
  @{ Program = "process_child_tests.exe";
     Filter = "ChildProcess.OutlivingChildrenLeaveTheApplicationsJobWhereItAllows" },
  @{ Program = "provider_process_tests.exe";
     Filter = "Supervision.AnAgentHeldInTheApplicationsJobIsLogged" },
  @{ Program = "platform_tests.exe"; Filter = "WindowsFiles.*" },
  @{ Program = "single_instance_handover_test.exe"; Filter = "SingleInstanceLock.*" },
  # Windows' own loader with an nvml.dll planted outside the system folder (skipped where NVIDIA's
  # driver is installed); needs the build folder's nvml-sim beside bin.
  @{ Program = "windows_gpu_sensors_tests.exe";
     Filter = "WindowsGpuSensors.ACopyBesideTheProgramInTheCurrentFolderOrOnPathIsNeverLoaded" },
  @{ Program = "platform_tests.exe";
     Filter = "WindowsRunningPrograms.*:WindowsSystemAnswers.Power*:WindowsSystemAnswers.FullScreen*" }
)
$failed = 0
foreach ($check in $checks) {
  $program = Join-Path $Bin $check.Program
  if (-not (Test-Path $program)) { throw "$program is missing; give the build's bin folder with -Bin" }
  & $program "--gtest_filter=$($check.Filter)"
  if ($LASTEXITCODE -ne 0) {
    Write-Host "FAILED: $($check.Program) $($check.Filter)"
    $failed++
  }
}
if ($failed -ne 0) { exit 1 }
Write-Host "system checks passed"
exit 0

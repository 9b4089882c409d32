// One operation of the web edition in node, as the page runs it: the page's
// own session object (web/session.js) on the WebAssembly module, its port the
// pseudo-terminal at PORT through the web tests' SerialPort over a byte pipe.
// pelmora-bench times this process beside pelmora-cli.
//
//   node web_run.js SITE download PORT OUT.dat REPORT.json
//   node web_run.js SITE update PORT IMAGE.mot REPORT.json
//
// Exits 0 when the operation succeeded (the download's data written to OUT),
// after writing the run's own wall and CPU seconds to REPORT, from the port's
// handing over to the outcome (node's start and the module's compile left
// out): {"wall":s,"cpu":s}. The CPU is the whole process's, all threads.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const PipeSerialPort = require('../tests/web/fake_port.js');
const {ptyPipe} = require('../tests/web/sim.js');

async function main() {
  const [site, operation, port, file, report] = process.argv.slice(2);
  const PelmoraSession = require(path.resolve(site, 'session.js'));
  const createPelmora = require(path.resolve(site, 'pelmora.js'));
  const session = await PelmoraSession.create(createPelmora, {print: () => {}, printErr: () => {}});
  const input = operation === 'download' ? null
                                          : {name: path.basename(file), bytes: fs.readFileSync(file)};
  const began = performance.now();
  const cpuBefore = process.cpuUsage();
  session.setPort(new PipeSerialPort(async () => ptyPipe(port)), 'bench');
  const out = await session.run(operation, input);
  const cpu = process.cpuUsage(cpuBefore);
  const spent = {wall: (performance.now() - began) / 1e3, cpu: (cpu.user + cpu.system) / 1e6};
  if (out.stage !== 'transfer' || out.result !== 0) {
    process.stderr.write(`web_run: ${operation}: ${out.text || out.result}\n`);
    return 1;
  }
  if (out.data) fs.writeFileSync(file, out.data);
  fs.writeFileSync(report, JSON.stringify(spent));
  return 0;
}

main().then((status) => process.exit(status), (error) => {
  process.stderr.write(`web_run: ${error.stack || error}\n`);
  process.exit(2);
});

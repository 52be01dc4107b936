-- Business rows of the sample application "wyvdemo" (PostgreSQL and MariaDB).

insert into customers (customerid, custname, city, creditlimit, active) values
  (10001, 'Ardent Traders', 'Chennai', 50000.00, 'T'),
  (10002, 'Blue Fern & Co', 'Madurai', 25000.00, 'T'),
  (10003, 'Cobalt Works', 'Coimbatore', 0.00, 'F'),
  (10004, 'O''Neill Supplies', 'Chennai', 12500.50, 'T');

insert into items (itemid, itemcode, itemname, price, uom) values
  (20001, 'BOLT-10', 'Bolt 10 mm', 2.50, 'nos'),
  (20002, 'NUT-10', 'Nut 10 mm', 1.20, 'nos'),
  (20003, 'WASH-10', 'Washer 10 mm', 0.40, 'nos'),
  (20004, 'PIPE-2M', 'Pipe 2 m', 310.00, 'len');

insert into salesorders (salesordersid, orderno, orderdate, customerid, remarks, amount) values
  (30001, 'SO/001', '2026-01-02', 10001, 'first order', 370.00),
  (30002, 'SO/002', '2026-01-03', 10002, null, 48.00),
  (30003, 'SO/003', '2026-01-04', 10001, 'repeat', 620.00),
  (30004, 'SO/004', '2026-01-04', 10004, 'quote "urgent"', 12.00);

insert into salesorderitems (salesorderitemsid, salesordersid, itemid, qty, rate, amount) values
  (40001, 30001, 20001, 100, 2.50, 250.00),
  (40002, 30001, 20002, 100, 1.20, 120.00),
  (40003, 30002, 20003, 120, 0.40, 48.00),
  (40004, 30003, 20004, 2, 310.00, 620.00),
  (40005, 30004, 20002, 10, 1.20, 12.00);
